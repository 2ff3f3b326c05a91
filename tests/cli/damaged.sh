#!/bin/bash
# Damaged and hostile archives: reported, never a crash or a loop, and a
# damaged member costs that member only.
source "$(dirname "$0")/lib.sh"
export TAR_BIN
export -f run_tar

FAILED="tar: Exiting with failure status due to previous errors"
FATAL="tar: Error is not recoverable: exiting now"

# blocks.py: header(name, ...) builds a ustar header block with a correct
# checksum unless told otherwise; fields are given as raw bytes.
cat >"$T_ROOT/blocks.py" <<'EOF'
def header(name, size=0, typ=b"0", uid=b"0000000\0", sizefield=None,
           mtime=b"00000000000\0", chksum=None, uname=b""):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b"0000644\0"
    h[108:116] = uid
    h[116:124] = b"0000000\0"
    h[124:136] = sizefield if sizefield is not None else b"%011o\0" % size
    h[136:148] = mtime
    h[156:157] = typ
    h[257:265] = b"ustar\x0000"
    h[265:265 + len(uname)] = uname
    h[148:156] = b" " * 8
    h[148:156] = chksum if chksum is not None else b"%06o\0 " % sum(h)
    return bytes(h)

def data(b):
    return b + b"\0" * (-len(b) % 512)

END = b"\0" * 1024
EOF
blocks() { PYTHONPATH=$T_ROOT py "from blocks import *; $1"; }

line() { printf -- '-rw-r--r-- 0/0 %15s %s %s' "$1" "${3:-1970-01-01 00:00}" "$2"; }

case_begin "not an archive at all"
: >empty.tar
check 2 "" "tar: This does not look like a tar archive
$FAILED" $TAR -tf empty.tar
for i in $(seq 200); do echo "just some text, line $i"; done >text.tar
check 2 "" "tar: This does not look like a tar archive
tar: Skipping to next header
$FAILED" $TAR -tf text.tar

case_begin "a bad checksum in the middle costs one member"
blocks '
bad = bytearray(header(b"b", 3)); bad[148] ^= 1
open("a.tar", "wb").write(header(b"a", 3) + data(b"abc") + bytes(bad) + data(b"xyz")
                          + header(b"c") + END)'
check 2 "a
c" "tar: Skipping to next header
$FAILED" $TAR -tf a.tar
check 2 "block 0: a
block 3: block 4: c
block 5: ** Block of NULs **" "tar: Skipping to next header
$FAILED" $TAR -tRf a.tar

case_begin "zero blocks"
blocks '
open("lone.tar", "wb").write(header(b"a", 3) + data(b"abc") + b"\0" * 512)
open("mid1.tar", "wb").write(header(b"a") + b"\0" * 512 + header(b"b") + END)
open("mid2.tar", "wb").write(header(b"a") + END + header(b"b") + END)'
check 0 "a" "tar: A lone zero block at 3" $TAR -tf lone.tar
check 0 "a" "tar: A lone zero block at 2" $TAR -tf mid1.tar
check_out 0 "a" $TAR -tf mid2.tar
check_out 0 "a
b" $TAR -tif mid1.tar
check_out 0 "a
b" $TAR -tif mid2.tar

case_begin "an archive cut inside a member"
blocks 'open("full.tar", "wb").write(header(b"big", 100000) + data(b"x" * 100000) + END)'
head -c 50000 full.tar >cut.tar
# seeking over the data on a file, reading it from a pipe
check 2 "big" "tar: Unexpected EOF in archive
$FATAL" $TAR -tf cut.tar
check 2 "big" "tar: Unexpected EOF in archive
$FATAL" bash -c "cat cut.tar | $TAR -tf -"
head -c 1000 full.tar >k1000.tar
check 2 "big" "tar: Unexpected EOF in archive
$FATAL" $TAR -tf k1000.tar

case_begin "a 1000-byte archive: the partial block is dropped without a message"
blocks 'open("a.tar", "wb").write((header(b"empty") + b"z" * 488))'
check_out 0 "empty" $TAR -tf a.tar

case_begin "numeric fields: garbage, base-256, wide octal"
blocks '
b256 = b"\x80" + b"\0" * 7 + (3).to_bytes(4, "big")
open("a.tar", "wb").write(
    header(b"garbage", uid=b"12x45\0\0\0")
    + header(b"base256", sizefield=b256) + data(b"abc")
    + header(b"wide", mtime=b"37777777777\0")
    + header(b"negative", mtime=b"\xff" * 11 + b"\xc4")
    + header(b"after") + END)'
check 2 "-rw-r--r-- 4294967295/0      0 1970-01-01 00:00 garbage
$(line 3 base256)
$(line 0 wide "2106-02-07 06:28")
$(line 0 negative "1969-12-31 23:59")
$(line 0 after)" "tar: Archive contains \`12x45' where numeric uid_t value expected
$FAILED" $TAR -tvf a.tar

case_begin "a size field that does not fit any type"
blocks '
open("a.tar", "wb").write(header(b"huge", sizefield=b"\x80" + b"\xff" * 11) + header(b"next") + END)'
# refused whole: where its data would end is unknown
check 2 "next" "tar: Archive base-256 value is out of off_t range
tar: huge: invalid member size; skipped
$FAILED" $TAR -tf a.tar

case_begin "a long name whose size field lies"
# 8 GiB claimed, three blocks present: nothing of that size is allocated
# (the address space is limited to 256 MiB, except under AddressSanitizer,
# which needs more for itself); the record is over the limit, and skipping
# it meets the end.
limit="ulimit -v 262144;"
grep -q __asan_init "$TAR_BIN" && limit=""
blocks '
open("a.tar", "wb").write(header(b"././@LongLink", typ=b"L", sizefield=b"77777777777\0")
                          + b"n" * 1536)'
check 2 "" "tar: Unexpected EOF in archive
$FATAL" bash -c "$limit $TAR -tf a.tar"

case_begin "a long name record followed by garbage applies to nothing"
blocks '
name = b"x" * 300
open("a.tar", "wb").write(header(b"first") + header(b"././@LongLink", len(name) + 1, typ=b"L")
                          + data(name + b"\0") + b"garbage!" * 64 + header(b"ok") + END)'
check 2 "first
ok" "tar: Skipping to next header
$FAILED" $TAR -tf a.tar

finish
