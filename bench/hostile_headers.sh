#!/bin/bash
# Costs an archive's headers can drive: time to list global and per-member
# extended headers of N small records (should grow linearly with N), and
# time and peak memory of sparse maps of many entries (refused above the
# limit, empty entries merged), and of global attribute records applied to
# many members (bounded per member). Not a test; run by hand:
#   bench/hostile_headers.sh [build/tar]
set -eu
TAR_BIN=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"
cd "$W"

# measure WHAT ARGS...: wall time and peak resident size of one run.
measure() {
  local what=$1
  shift
  /usr/bin/time -f "%e %M" -o t.out bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" "$@" >/dev/null 2>&1 || true
  read -r secs kib < <(tail -1 t.out)
  printf '%-40s %8s s %8s KiB\n' "$what" "$secs" "$kib"
}

for n in 20000 80000 160000 640000 800000; do
  python3 - "$n" <<'PY'
import sys
n = int(sys.argv[1])
def header(name, size, typ):
    h = bytearray(512)
    h[0:len(name)] = name
    for at, w, v in ((100, 8, 0o644), (108, 8, 0), (116, 8, 0), (124, 12, size), (136, 12, 1000000000)):
        h[at:at + w] = b"%0*o\0" % (w - 1, v)
    h[156:157] = typ
    h[257:265] = b"ustar\x0000"
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)
def pad(b):
    return b + bytes(-len(b) % 512)
text = b"".join(b"%d comment%07d=v\n" % (len(b"comment%07d=v\n" % i) + 3, i) for i in range(n))
xh = lambda typ: header(b"PaxHeaders/h", len(text), typ) + pad(text)
members = b"".join(header(b"m%d" % m, 0, b"0") for m in range(100))
open("g.tar", "wb").write(xh(b"g") + members + bytes(1024))
open("x.tar", "wb").write(xh(b"x") + members + bytes(1024))
PY
  measure "global header, $n records, 100 members" -tf g.tar
  measure "member header, $n records" -tf x.tar
done

for n in 100000 1000000 2097153; do
  python3 - "$n" <<'PY'
import sys, tarfile
n = int(sys.argv[1])
text = b"%d\n" % n + b"".join(b"%d\n0\n" % (i * 512) for i in range(n - 1)) + b"%d\n1\n" % (n * 512)
data = text + bytes(-len(text) % 512) + b"z"
t = tarfile.TarInfo("GNUSparseFile.0/f"); t.size = len(data); t.mtime = 1000000000
t.pax_headers = {"GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": "f",
                 "GNU.sparse.realsize": str(n * 512 + 1)}
open("s.tar", "wb").write(t.tobuf(tarfile.PAX_FORMAT) + data + bytes(-len(data) % 512) + bytes(1024))
PY
  measure "pax 1.0 map, $n entries: list" -tf s.tar
  rm -rf o && mkdir o
  measure "pax 1.0 map, $n entries: extract" -xf s.tar -C o
  measure "pax 1.0 map, $n entries: -O" -xOf s.tar
done

# Attribute records of a global header apply to every member below it; a
# member takes XATTR_RECORDS_MAX of them at most, so the cost is members
# times that limit, not times the records.
for n in 20000 100000 400000; do
  python3 - "$n" <<'PY'
import sys
n = int(sys.argv[1])
def header(name, size, typ):
    h = bytearray(512)
    h[0:len(name)] = name
    for at, w, v in ((100, 8, 0o644), (108, 8, 0), (116, 8, 0), (124, 12, size), (136, 12, 1000000000)):
        h[at:at + w] = b"%0*o\0" % (w - 1, v)
    h[156:157] = typ
    h[257:265] = b"ustar\x0000"
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)
def pad(b):
    return b + bytes(-len(b) % 512)
rec = lambda i: b"SCHILY.xattr.user.g%07d=v\n" % i
text = b"".join(b"%d %s" % (len(rec(i)) + 3, rec(i)) for i in range(n))
members = b"".join(header(b"m%d" % m, 1, b"0") + pad(b"x") for m in range(1000))
open("xg.tar", "wb").write(header(b"PaxHeaders/g", len(text), b"g") + pad(text) + members + bytes(1024))
PY
  measure "global header, $n attributes, 1000 members: list" -tf xg.tar --xattrs
  rm -rf o && mkdir o
  measure "... extract, 10 of them selected" -xf xg.tar -C o --xattrs --xattrs-include='user.g00000[0-9]'
done
