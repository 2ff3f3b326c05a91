#!/bin/bash
# Time creating an archive of a tree of many small files and of one large
# file, and count the system calls per archived file. Not a test; run by hand:
#   bench/create.sh [build/tar] [files] [MiB of the large file]
# Expect per small file: one lstat, one open, reads straight into the record
# buffer, one close (none of the open/read/close for empty files readable by
# all), and one write per record.
set -eu
TAR_BIN=$(realpath "${1:-$(dirname "$0")/../build/tar}")
N=${2:-20000}
MIB=${3:-1024}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT

source "$(dirname "$0")/lib.sh"
make_tree "$W/src" "$N"
dd if=/dev/urandom of="$W/src/big" bs=1M count="$MIB" status=none
sync

cd "$W/src"
for what in tree big; do
  echo "== $what"
  rm -f "$W/out.tar"
  /usr/bin/time -f "  create: %e s elapsed, %U s user, %S s system, %M KiB max" \
    "$TAR_BIN" -cf "$W/out.tar" $what
  /usr/bin/time -f "  to /dev/null: %e s elapsed" "$TAR_BIN" -cf /dev/null $what
  ls -l "$W/out.tar" | awk '{print "  archive bytes:", $5}'
done

if command -v strace >/dev/null; then
  echo "== system calls for the tree of $N files"
  strace -c -f -o "$W/strace.txt" "$TAR_BIN" -cf "$W/out.tar" tree
  dirs=$(find tree -type d | wc -l)
  awk -v n="$N" -v d="$dirs" '
    $NF ~ /^(newfstatat|lstat|statx|fstat|openat|read|write|close|getdents64)$/ {
      printf "  %-12s %8d calls  %.2f per file\n", $NF, $4, $4 / (n + d) }
    $NF == "total" { print "  " $0 }' \
    "$W/strace.txt"
fi
