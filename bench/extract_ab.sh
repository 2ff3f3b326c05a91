#!/bin/bash
# Extract the same tree of many small files with two builds of the
# archiver, interleaved round by round, and print each round's times side
# by side. Not a test; run by hand after changing the extraction path:
#   bench/extract_ab.sh OLD_TAR NEW_TAR [files] [rounds]
set -eu
A=$(realpath "$1")
B=$(realpath "$2")
N=${3:-20000}
ROUNDS=${4:-7}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
TAR_BIN=$B
source "$(dirname "$0")/lib.sh"

make_tree "$W/src" "$N"
(cd "$W/src" && run_tar -cf "$W/tree.tar" tree)

# seconds BIN: wall time of one extraction into a fresh directory.
seconds() {
  rm -rf "$W/out" && mkdir "$W/out"
  sync
  local t0 t1
  t0=$(date +%s.%N)
  (exec -a tar "$1" -xf "$W/tree.tar" -C "$W/out")
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

printf '%-6s %10s %10s\n' round old new
for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) -eq 1 ]; then
    a=$(seconds "$A")
    b=$(seconds "$B")
  else
    b=$(seconds "$B")
    a=$(seconds "$A")
  fi
  printf '%-6s %10.3f %10.3f\n' "$r" "$a" "$b"
done
