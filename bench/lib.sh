# Shared by the benchmark scripts (sourced; they set TAR_BIN first).

# The scripts change directory: hold the archiver by an absolute name.
TAR_BIN=$(realpath "$TAR_BIN")

# Run the built archiver with argv[0] "tar".
run_tar() { (exec -a tar "$TAR_BIN" "$@"); }

# make_tree DIR N [pattern]: N files of 0..2999 bytes in DIR/tree, 100 per
# directory; filled with "x", or with a varied byte pattern.
make_tree() {
  python3 - "$1" "$2" "${3:-x}" <<'PY'
import os, sys
root, n, fill = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(n):
    d = os.path.join(root, "tree", "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        if fill == "pattern":
            f.write(bytes((i + j) % 251 for j in range(i % 3000)))
        else:
            f.write(b"x" * (i % 3000))
PY
}
