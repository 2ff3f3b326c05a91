#!/bin/bash
# The bytes of written archives stay fixed: a tree made the same way every
# run is archived with a table of record sizes, formats and operations, and
# each archive's sha256 is compared with the one recorded when the layout
# was known to be right. Reading each archive back gives the tree again.
source "$(dirname "$0")/lib.sh"

# make_tree DIR: files of sizes around block and record edges and past the
# size of a large buffer, a sparse file, links and directories, all with
# fixed times and modes.
make_tree() {
  python3 - "$1" <<'PY'
import os, sys, hashlib
root = sys.argv[1]
def data(n, seed):
    out = bytearray()
    i = 0
    while len(out) < n:
        out += hashlib.sha256(b"%d:%d" % (seed, i)).digest()
        i += 1
    return bytes(out[:n])
sizes = [0, 1, 511, 512, 513, 10239, 10240, 10241, 65536, 100000,
         1048575, 1048576, 1048577, 3 * 1048576 + 1234]
os.makedirs(os.path.join(root, "d/sub"), exist_ok=True)
os.makedirs(os.path.join(root, "empty"), exist_ok=True)
for k, n in enumerate(sizes):
    d = "d" if k % 2 else "d/sub"
    with open(os.path.join(root, d, "f%07d" % n), "wb") as f:
        f.write(data(n, k))
with open(os.path.join(root, "holes"), "wb") as f:
    f.truncate(5 * 1048576)
    for off in (0, 700000, 2 * 1048576 + 17, 5 * 1048576 - 3):
        f.seek(off)
        f.write(b"xyz")
os.link(os.path.join(root, "d/sub/f0010240"), os.path.join(root, "hard"))
os.symlink("d/f0000001", os.path.join(root, "sym"))
PY
  find "$1" -type f -exec chmod 644 {} + && find "$1" -type d -exec chmod 755 {} + &&
    find "$1" -depth -exec touch -h -d @1600000000 {} +
}

FIX=(--owner=0 --group=0 --numeric-owner)
PAXFIX=(--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime)

mkdir "$T_ROOT/t" && cd "$T_ROOT/t" && make_tree src || exit 2

# gzip as written in process, or by the program in a build without zlib.
gz_hash=cef6f18fe5a0f2a6
$TAR --version | grep -q '^Compressed archives written in process:.* gzip' || gz_hash=1c7773b4ec0bb080

# Each row: expected sha256 (first 16 hex digits) and the tar arguments
# that write a.tar from src.
rows=(
  "09e43a9923a2f696 create -b1 kvt|$TAR -cf a.tar -b1 --format=kvt ${FIX[*]} src"
  "618bc825c4c25c15 create -b2 ustar|$TAR -cf a.tar -b2 --format=ustar ${FIX[*]} src"
  "7a53c4667eb4eb99 create -b3 kvt|$TAR -cf a.tar -b3 --format=kvt ${FIX[*]} src"
  "12753a98cbc2f345 create -b20 kvt|$TAR -cf a.tar --format=kvt ${FIX[*]} src"
  "4fd086addbb09dec create -b20 ustar|$TAR -cf a.tar --format=ustar ${FIX[*]} src"
  "e79cb8b870b37bdf create -b20 v7|$TAR -cf a.tar --format=v7 ${FIX[*]} src"
  "5eacc25d826016b2 create -b20 oldkvt|$TAR -cf a.tar --format=oldkvt ${FIX[*]} src"
  "4fd086addbb09dec create -b20 posix|$TAR -cf a.tar --format=posix ${PAXFIX[*]} ${FIX[*]} src"
  "9bdeb2131a69285d create -b64 posix|$TAR -cf a.tar -b64 --format=posix ${PAXFIX[*]} ${FIX[*]} src"
  "85b56dbe41454d5a create -b127 kvt|$TAR -cf a.tar -b127 --format=kvt ${FIX[*]} src"
  "496365d162b60fd9 create -b2048 kvt|$TAR -cf a.tar -b2048 --format=kvt ${FIX[*]} src"
  "5d159467bf0de3f5 create -b4096 ustar|$TAR -cf a.tar -b4096 --format=ustar ${FIX[*]} src"
  "cebf4e93534fb409 create sparse kvt|$TAR -cf a.tar -S --format=kvt ${FIX[*]} src"
  "669be54f7c8835bd create sparse -b7 kvt|$TAR -cf a.tar -S -b7 --format=kvt ${FIX[*]} src"
  "12753a98cbc2f345 create to a pipe -b20|$TAR -cf - --format=kvt ${FIX[*]} src | cat >a.tar"
  "496365d162b60fd9 create to a pipe -b2048|$TAR -cf - -b2048 --format=kvt ${FIX[*]} src | cat >a.tar"
  "1c7773b4ec0bb080 create gzip through the program|$TAR -I gzip -cf a.tar --format=kvt ${FIX[*]} src"
  "$gz_hash create gzip in process|$TAR -czf a.tar --format=kvt ${FIX[*]} src"
  "$gz_hash create gzip on one thread|$TAR -czf a.tar --compress-threads=1 --format=kvt ${FIX[*]} src"
  "59a63d5190dcfffb multi-volume -L3000|$TAR -cM -L3000 -f v1 -f v2 -f v3 -f v4 -f v5 -f v6 --format=kvt ${FIX[*]} src && cat v? >a.tar"
  "54ad8d267b44ada6 multi-volume -L2500 -b7|$TAR -cM -L2500 -b7 -f v1 -f v2 -f v3 -f v4 -f v5 -f v6 -f v7 --format=kvt ${FIX[*]} src && cat v? >a.tar"
  "b1b4380deedcaaa8 delete near the start -b20|$TAR -cf a.tar --format=kvt ${FIX[*]} src && $TAR --delete -f a.tar src/d/f0000001 src/holes"
  "5c939888e657e169 delete -b3|$TAR -cf a.tar -b3 --format=kvt ${FIX[*]} src && $TAR --delete -b3 -f a.tar src/d/sub/f0000000 src/d/f0010241"
  "7efacc260ee0c76c delete through a pipe|$TAR -cf b.tar --format=kvt ${FIX[*]} src && $TAR --delete -f - src/sym <b.tar >a.tar"
  "a765b1a8e4797849 append -b20|$TAR -cf a.tar --format=kvt ${FIX[*]} src/d && $TAR -rf a.tar --format=kvt ${FIX[*]} src/holes src/empty"
  "7282af50350295cb append -b2048|$TAR -cf a.tar -b2048 --format=kvt ${FIX[*]} src/d/sub && $TAR -rf a.tar -b2048 --format=kvt ${FIX[*]} src/d/f0000001"
  "6e12273b9b20aed1 concatenate|$TAR -cf b.tar --format=kvt ${FIX[*]} src/d && $TAR -cf c.tar --format=kvt ${FIX[*]} src/holes && cp b.tar a.tar && $TAR -Af a.tar c.tar"
  "ee86bfe21daf04ad listing -tvR -b20 from a file|$TAR -cf b.tar --format=kvt ${FIX[*]} src && $TAR -tvR -f b.tar >a.tar"
  "ee86bfe21daf04ad listing -tvR -b3 from a pipe|$TAR -cf b.tar -b3 --format=kvt ${FIX[*]} src && cat b.tar | $TAR -tvR -b3 -f - >a.tar"
  "95888cc5ead58649 listing -tR -b2048 sparse|$TAR -cf b.tar -b2048 -S --format=kvt ${FIX[*]} src && $TAR -tR -b2048 -f b.tar >a.tar"
  "ee86bfe21daf04ad listing -tvR gzip|$TAR -czf b.tgz -b7 --format=kvt ${FIX[*]} src && $TAR -tzvR -b7 -f b.tgz >a.tar"
  "ee86bfe21daf04ad listing -tvR posix|$TAR -cf b.tar --format=posix ${PAXFIX[*]} ${FIX[*]} src && $TAR -tvR -f b.tar >a.tar"
  "913cf96e2c098113 extract -xvR -b5 and -O|$TAR -cf b.tar -b5 --format=kvt ${FIX[*]} src && mkdir o && $TAR -xvR -b5 -f b.tar -C o >a.tar && $TAR -xO -b5 -f b.tar >>a.tar"
)

for row in "${rows[@]}"; do
  want=${row%% *}
  rest=${row#* }
  name=${rest%%|*}
  cmd=${rest#*|}
  case_begin "archive bytes: $name"
  cp -al "$T_ROOT/t/src" src || exit 2
  T_COUNT=$((T_COUNT + 1))
  if ! (set -o pipefail; eval "$cmd") >out 2>err; then
    _t_fail "$cmd" "  failed: $(cat err)"
    continue
  fi
  got=$(sha256sum a.tar | cut -c1-16)
  if [ -n "${BYTES_PRINT:-}" ]; then
    printf '%s %s\n' "$got" "$name"
  elif [ "$got" != "$want" ]; then
    _t_fail "$cmd" "  sha256 of the archive: want $want, got $got"
  fi
done

from_pipe() { cat a.tar | $TAR "$@"; }

# Reading back: from a file and from a pipe, with the record size the
# archive was written with and a listing that names every member once.
for b in 1 20 2048; do
  case_begin "extract -b$b from a file and from a pipe gives the tree back"
  $TAR -cf a.tar -b$b -S --format=kvt -C "$T_ROOT/t" src || exit 2
  mkdir x y
  check 0 "" "" $TAR -xf a.tar -b$b -C x
  assert "tree from the file" diff -r "$T_ROOT/t/src" x/src
  check 0 "" "" from_pipe -xf - -b$b -C y
  assert "tree from the pipe" diff -r "$T_ROOT/t/src" y/src
  check 0 "" "" $TAR -df a.tar -b$b -C "$T_ROOT/t"
  assert "each member listed once" test "$($TAR -tf a.tar | sort | uniq -d)" = ""
  assert "all members listed" test "$($TAR -tf a.tar | wc -l)" = 21
done

finish
