#!/bin/bash
# Time extraction of a tree of many small files and of one large file, and
# count the system calls per extracted file. Not a test; run by hand:
#   bench/extract.sh [build/tar] [files] [MiB of the large file]
# Expect per small file: one exclusive open, the writes, and owner, times
# and mode set through the descriptor (no stat, no calls by name).
set -eu
TAR_BIN=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
N=${2:-20000}
MIB=${3:-1024}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"

make_tree "$W/src" "$N"
dd if=/dev/urandom of="$W/src/big" bs=1M count="$MIB" status=none
(cd "$W/src" && run_tar -cf "$W/tree.tar" tree && run_tar -cf "$W/big.tar" big)
ls -l "$W/tree.tar" "$W/big.tar"

for what in tree big; do
  rm -rf "$W/out" && mkdir "$W/out"
  sync
  echo "== extracting $what"
  time run_tar -xf "$W/$what.tar" -C "$W/out"
done

if command -v strace >/dev/null; then
  rm -rf "$W/out" && mkdir "$W/out"
  echo "== system calls extracting the tree of $N files"
  (exec -a tar strace -f -c "$TAR_BIN" -xf "$W/tree.tar" -C "$W/out") 2>&1 | head -30
fi
