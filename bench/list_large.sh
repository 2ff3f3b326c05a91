#!/bin/bash
# Build an archive of large members and list it under strace -c: a listing
# on a regular file must read the records that hold headers and seek over
# the data, one whole record per read. Not a test; run by hand:
#   bench/list_large.sh [build/tar] [members] [MiB per member]
set -eu
TAR_BIN=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
N=${2:-20}
MIB=${3:-50}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT

python3 - "$W/big.tar" "$N" "$MIB" <<'PY'
import sys, tarfile
path, n, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mib << 20
class Zeros:
    def __init__(self, n): self.left = n
    def read(self, k=-1):
        k = self.left if k < 0 else min(k, self.left)
        self.left -= k
        return bytes(k)
with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as t:
    for i in range(n):
        ti = tarfile.TarInfo("member%02d" % i)
        ti.size = size + 1 + i  # odd sizes: data ends inside a record
        t.addfile(ti, Zeros(ti.size))
PY

ls -l "$W/big.tar"
if command -v strace >/dev/null; then
  (exec -a tar strace -c -e trace=read,lseek "$TAR_BIN" -tf "$W/big.tar") 2>&1
  echo "transfers on the archive descriptor (call, size, count):"
  (exec -a tar strace -e trace=openat,read,lseek "$TAR_BIN" -tf "$W/big.tar" 2>&1 >/dev/null) |
    awk '/big\.tar/ && /^openat/ {fd = $NF}
         fd != "" && ($0 ~ "^read\\(" fd "," || $0 ~ "^lseek\\(" fd ",") {
           split($0, a, "(")
           print a[1], ($1 ~ /^read/ ? $NF : "")
         }' | sort | uniq -c
else
  echo "strace not installed" >&2
fi
time (exec -a tar "$TAR_BIN" -tvf "$W/big.tar" >/dev/null)
