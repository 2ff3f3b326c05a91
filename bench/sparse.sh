#!/bin/bash
# Archive a 10 GiB sparse file holding 1 MiB of data with --sparse, finding
# the holes by SEEK_DATA/SEEK_HOLE (seek) and by reading them (raw); seek
# should take well under a second. Not a test; run by hand:
#   bench/sparse.sh [build/tar] [GiB] [raw: yes|no]
set -eu
TAR_BIN=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
GIB=${2:-10}
RAW=${3:-yes}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"

cd "$W"
truncate -s "${GIB}G" big
# 1 MiB of data in the middle, in 64 pieces of 16 KiB spread over the file.
for i in $(seq 0 63); do
  head -c 16384 /dev/urandom | dd of=big bs=16384 seek=$((i * (GIB << 30) / 64)) \
    oflag=seek_bytes conv=notrunc status=none
done
python3 - <<'PY'
import os
st = os.stat("big")
print("file: %d bytes, %d bytes on disk" % (st.st_size, st.st_blocks * 512))
PY

timed() {
  local what=$1 start end
  shift
  start=$EPOCHREALTIME
  "$@"
  end=$EPOCHREALTIME
  awk -v w="$what" -v s="$start" -v e="$end" -v n="$(stat -c %s out.tar)" \
    'BEGIN { printf "%-24s %8.3f s  archive %d bytes\n", w, e - s, n }'
}
# The archive goes to a regular file: the null device would let the
# archiver skip reading data altogether.
timed "--hole-detection=seek" run_tar --sparse --hole-detection=seek -cf out.tar big
cp out.tar seek.tar
if [ "$RAW" = yes ]; then
  timed "--hole-detection=raw" run_tar --sparse --hole-detection=raw -cf out.tar big
  cmp -s seek.tar out.tar && echo "same archive either way" || echo "ARCHIVES DIFFER"
fi
