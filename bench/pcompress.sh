#!/bin/bash
# Compressed archives written in process on every core, against this
# program piped into the fastest multi-threaded compressor of each format
# (pigz, lbzip2, xz -T0, zstd -T0), on a tree of real text and binaries
# copied from /usr; the sizes against the single-threaded program at the
# same level; and -tjf of the multi-stream bzip2 archive against
# lbzip2 -dc. Each pair runs interleaved under farm-bench; quote the
# medians. Not a test; run by hand:
#   bench/pcompress.sh [build/tar] [runs]
set -eu
TAR_BIN=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
RUNS=${2:-5}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"

# About 220 MB: headers (text), a Python library (text and byte code) and
# shared libraries (binaries).
mkdir -p "$W/tree/lib"
cp -a /usr/include "$W/tree/"
cp -a /usr/lib/python3* "$W/tree/" 2>/dev/null || true
ls -S /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | sed -n '101,400p' |
  while read -r f; do cp -aL "$f" "$W/tree/lib/" 2>/dev/null || true; done
cd "$W"
echo "tree: $(du -sm tree | cut -f1) MB, $(find tree -type f | wc -l) files"
run_tar -cf plain.tar tree
sync

# format option archive-suffix
rows='gzip -z tgz
bzip2 -j tbz
xz -J txz
zstd --zstd tzst'

while read -r fmt opt suf; do
  case $fmt in
    gzip) pipe="pigz" single="gzip -6" ;;
    bzip2) pipe="lbzip2" single="bzip2 -9" ;;
    xz) pipe="xz -T0" single="xz -6" ;;
    zstd) pipe="zstd -q -T0" single="zstd -q -3" ;;
  esac
  command -v "${pipe%% *}" >/dev/null || {
    echo "skip $fmt: no ${pipe%% *}"
    continue
  }
  echo "== $fmt: tar -c $opt against tar -cf - | $pipe"
  farm-bench -n "$RUNS" --timeout 600 \
    --vs "bash -c 'cd $W && exec -a tar $TAR_BIN -cf - tree | $pipe >pipe.$suf'" \
    -- bash -c "cd $W && exec -a tar $TAR_BIN -c $opt -f ours.$suf tree"
  $single <plain.tar >single.$suf
  python3 -c 'import os, sys
o, s, p = (os.path.getsize(f) for f in sys.argv[1:4])
print("size: ours %d, single-threaded %d (ratio %.4f), pipe %d" % (o, s, o / s, p))' \
    ours.$suf single.$suf pipe.$suf
done <<<"$rows"

if command -v lbzip2 >/dev/null; then
  echo "== tar -tjf of the multi-stream bzip2 archive against lbzip2 -dc"
  farm-bench -n "$RUNS" --timeout 600 --vs "bash -c 'lbzip2 -dc $W/ours.tbz >/dev/null'" \
    -- bash -c "exec -a tar $TAR_BIN -tjf $W/ours.tbz >/dev/null"
fi
