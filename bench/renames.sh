#!/bin/bash
# Restore of an incremental level whose one dumpdir carries many renames:
# the time and peak memory of `tar -G -x` on a tree of directories made
# beforehand, for each count of renames. Two shapes: "flat", N sibling
# directories each renamed (dI -> eI); "nested", N/100 parents renamed
# with, inside each, 99 children renamed under the parent's new name
# (pI -> qI, then qI/cJ -> qI/kJ). Prints the median seconds of RUNS runs
# with that run's user and system seconds (the renames on disk, two per
# directory, are the system part) and peak memory, and checks the tree
# moved. Not a test; run by hand:
#   bench/renames.sh [build/tar] [counts...]      (default 10000 100000)
# Environment: WORK (a folder on the disk to measure, default under /tmp),
# RUNS (3).
set -u
TAR_BIN=${1:-$(dirname "$0")/../build/tar}
shift || true
if [ $# -gt 0 ]; then COUNTS=("$@"); else COUNTS=(10000 100000); fi
RUNS=${RUNS:-3}
W=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tarrenames.XXXXXX")}
mkdir -p "$W"
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"

# make_level SHAPE N: the archive $W/level.tar and the script $W/tree.py that
# makes the previous level's tree in its argument and, given "check",
# checks the moved one.
make_level() {
  python3 - "$1" "$2" "$W" <<'PY'
import io, sys, tarfile
shape, n, w = sys.argv[1], int(sys.argv[2]), sys.argv[3]
pairs, before, after = [], [], []
if shape == "flat":
    for i in range(n):
        pairs.append(("d%d" % i, "e%d" % i))
        before.append("d%d" % i)
        after.append("e%d" % i)
else:
    for p in range(n // 100):
        pairs.append(("p%d" % p, "q%d" % p))
        before.append("p%d" % p)
        after.append("q%d" % p)
        for c in range(99):
            pairs.append(("q%d/c%d" % (p, c), "q%d/k%d" % (p, c)))
            before.append("p%d/c%d" % (p, c))
            after.append("q%d/k%d" % (p, c))
data = b"".join(b"R%s\0T%s\0" % (a.encode(), b.encode()) for a, b in pairs) + b"\0"
with tarfile.open(w + "/level.tar", "w", format=tarfile.GNU_FORMAT) as t:
    i = tarfile.TarInfo("top")
    i.type, i.mode, i.size, i.mtime = b"D", 0o755, len(data), 1500000000
    t.addfile(i, io.BytesIO(data))
with open(w + "/tree.py", "w") as f:
    f.write("import os, sys\nbefore = %r\nafter = %r\n" % (before, after))
    f.write("""root = sys.argv[1]
if sys.argv[2:] == ["check"]:
    bad = [a for a in after if not os.path.isdir(os.path.join(root, a))]
    sys.exit("%d of %d not moved" % (len(bad), len(after)) if bad else 0)
for b in before:
    os.makedirs(os.path.join(root, b))
""")
PY
  echo "$(wc -c <"$W/level.tar") bytes of archive"
}

for shape in flat nested; do
  for n in "${COUNTS[@]}"; do
    printf '== %s, %d renames: ' "$shape" "$n"
    make_level "$shape" "$n"
    times=()
    unset detail
    declare -A detail
    for ((r = 0; r < RUNS; r++)); do
      rm -rf "$W/d" && mkdir "$W/d" && python3 "$W/tree.py" "$W/d"
      sync
      /usr/bin/time -f "%e %U %S %M" -o "$W/time" bash -c 'exec -a tar "$0" "$@"' \
        "$TAR_BIN" -C "$W/d" -G -xf "$W/level.tar" 2>"$W/err"
      status=$?
      read -r secs user sys rss < <(tail -1 "$W/time")
      times+=("$secs")
      detail[$secs]="user $user s, system $sys s, peak $rss KiB"
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")
    if [ $status = 0 ] && python3 "$W/tree.py" "$W/d" check; then
      result=moved
    else
      result="status $status: $(head -c 200 "$W/err")"
    fi
    echo "   $median s (${detail[$median]}; runs: ${times[*]}), $result"
  done
done
