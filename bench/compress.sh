#!/bin/bash
# Time creating and extracting a gzip archive of a benchmark tree against
# gzip alone on the plain archive: the filter plumbing should add little.
# Not a test; run by hand:
#   bench/compress.sh [build/tar] [files] [MiB of the large file]
set -eu
TAR_BIN=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
N=${2:-5000}
MIB=${3:-64}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"

make_tree "$W/src" "$N" pattern
# Half random, half text: something for gzip to do either way.
head -c $((MIB << 19)) /dev/urandom >"$W/src/tree/big"
seq 1 $((MIB << 16)) | head -c $((MIB << 19)) >>"$W/src/tree/big"

t() {
  local label=$1
  shift
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  python3 -c 'import sys; print("%-30s %6.2f s" % (sys.argv[1], float(sys.argv[3]) - float(sys.argv[2])))' \
    "$label" "$start" "$end"
}

cd "$W/src"
t "tar -cf (plain)" run_tar -cf "$W/plain.tar" tree
t "gzip -c plain.tar" bash -c "gzip -c '$W/plain.tar' >'$W/ref.tar.gz'"
t "tar -czf" run_tar -czf "$W/a.tar.gz" tree
t "tar -czf - | cat" bash -c "exec -a tar '$TAR_BIN' -czf - tree | cat >'$W/b.tar.gz'"
t "gzip -dc ref.tar.gz" bash -c "gzip -dc '$W/ref.tar.gz' >/dev/null"
mkdir "$W/out1" "$W/out2"
t "tar -xzf" bash -c "cd '$W/out1' && exec -a tar '$TAR_BIN' -xzf '$W/a.tar.gz'"
t "tar -xzf - (re-block)" bash -c "cd '$W/out2' && exec -a tar '$TAR_BIN' -xzf - <'$W/a.tar.gz'"
t "tar -xf plain.tar" bash -c "rm -rf '$W/out1' && mkdir '$W/out1' && cd '$W/out1' && exec -a tar '$TAR_BIN' -xf '$W/plain.tar'"
ls -l "$W"/*.tar*
