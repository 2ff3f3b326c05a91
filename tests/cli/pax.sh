#!/bin/bash
# pax extended headers: round trips with Python's tarfile, --pax-option,
# global headers and damaged records.
source "$(dirname "$0")/lib.sh"

is_root() { [ "$(id -u)" = 0 ]; }

# pyread ARCHIVE: one line per member as Python's tarfile sees it: name,
# type, link target, uid, gid, uname, exact mtime (from the pax record when
# there is one), and the pax keywords of the member.
cat >"$T_ROOT/pyread.py" <<'EOF'
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    if t.pax_headers:
        print("global", sorted(t.pax_headers.items()))
    for m in t.getmembers():
        mt = m.pax_headers.get("mtime", str(int(m.mtime)))
        print(ascii(m.name), m.type.decode(), ascii(m.linkname), m.uid, m.gid,
              m.uname or "-", mt, ",".join(sorted(m.pax_headers)))
EOF
pyread() { python3 "$T_ROOT/pyread.py" "$@"; }

# pytree DIR: the same fields taken from the file system.
cat >"$T_ROOT/pytree.py" <<'EOF'
import os, stat, sys
def ns(t):
    s, n = divmod(abs(t), 10**9)
    return "-" * (t < 0) + str(s) + (("." + ("%09d" % n).rstrip("0")) if n else "")
top = sys.argv[1]
for root, dirs, files in os.walk(top):
    dirs.sort()
    for n in sorted(dirs + files):
        p = os.path.join(root, n)
        st = os.lstat(p)
        kind = "5" if stat.S_ISDIR(st.st_mode) else "2" if stat.S_ISLNK(st.st_mode) else "0"
        link = os.readlink(p) if kind == "2" else ""
        print(ascii(p), kind, ascii(link), st.st_uid, st.st_gid, ns(st.st_mtime_ns))
EOF
pytree() { python3 "$T_ROOT/pytree.py" "$@"; }

# Names over 255 bytes, a link target over 100 bytes, UTF-8 names, a large
# uid and sub-second times.
make_tree() {
  local long=tree/$(printf 'a%.0s' {1..100})/$(printf 'b%.0s' {1..100})
  mkdir -p "$long" tree/sub
  echo data >"$long/$(printf 'c%.0s' {1..80})"
  echo hi >"tree/caf$(printf '\303\251').txt"
  echo x >"tree/sub/$(printf '\346\227\245\346\234\254')"
  ln -s "$(printf 't%.0s' {1..150})" tree/lnk
  echo big >tree/big
  echo old >tree/old
  if is_root; then chown 3000000:3000001 tree/big; fi
  touch -h -d @1234567890.123456789 tree/lnk
  touch -d @1234567890.5 tree/big
  find tree -depth -exec touch -h -d @1000000000.25 {} + 2>/dev/null
  touch -d @1234567890.123456789 tree/big
  touch -d @-1.25 tree/old
}

cat >"$T_ROOT/pymembers.py" <<'EOF'
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t.getmembers():
        if m.name != "tree":
            print(ascii(m.name), m.type.decode(), ascii(m.linkname), m.uid, m.gid,
                  m.pax_headers.get("mtime", str(int(m.mtime))))
EOF

# In a UTF-8 locale names convert as they are; in the C locale conversion
# fails and the bytes are stored unchanged: both read back the same.
for loc in C.UTF-8 C; do
  case_begin "a posix archive of a tree reads back in Python with the same values ($loc)"
  make_tree
  LC_ALL=$loc $TAR --format=posix -cf a.tar tree
  assert "tar writes the archive" test -s a.tar
  pytree tree | sort >want
  python3 "$T_ROOT/pymembers.py" a.tar | sort >got
  check_out 0 "" diff want got
  if is_root; then
    assert "the large uid reached the archive" grep -q " 3000000 3000001 1234567890.123456789" got
  else
    echo "skip: large uid needs root"
  fi
done

case_begin "a pax archive written by Python extracts to the same tree"
python3 - <<'EOF'
import io, tarfile
long = "d/" + "x" * 150 + "/" + "y" * 120
with tarfile.open("py.tar", "w", format=tarfile.PAX_FORMAT,
                  pax_headers={"comment": "made by python"}) as t:
    def add(name, kind=tarfile.REGTYPE, data=b"", **kw):
        ti = tarfile.TarInfo(name)
        ti.type = kind
        ti.size = len(data)
        ti.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
        ti.mtime = 1234567890
        for k, v in kw.items():
            setattr(ti, k, v)
        t.addfile(ti, io.BytesIO(data) if data else None)
    add("d", tarfile.DIRTYPE)
    add(long, data=b"long\n", mtime=1234567890.5, uid=3000000, gid=3000001)
    add("d/caf\u00e9", data=b"utf8\n", mtime=1500000000.25)
    add("d/lnk", tarfile.SYMTYPE, linkname="z" * 130)
    add("d/plain", data=b"plain\n")
    add("d/old", data=b"old\n", mtime=-1.25)
EOF
mkdir out
check 0 "" "tar: d/old: implausibly old time stamp 1969-12-31 23:59:58.75" $TAR -xf py.tar -C out
pytree out/d >got
long="d/$(printf 'x%.0s' {1..150})/$(printf 'y%.0s' {1..120})"
assert "long member content" grep -qx long "out/$long"
assert "utf-8 name kept as bytes" test -f "out/d/caf$(printf '\303\251')"
assert "long link target" test "$(readlink out/d/lnk)" = "$(printf 'z%.0s' {1..130})"
assert "fractional mtime" grep -q "'out/d/caf\\\\xe9' 0 '' .* 1500000000.25" got
assert "half second mtime of the long name" grep -q "yyy' 0 '' .* 1234567890.5$" got
assert "negative fractional mtime" grep -q "'out/d/old' 0 '' .* -1.25$" got
if is_root; then
  assert "pax uid and gid" grep -q "yyy' 0 '' 3000000 3000001 " got
fi

case_begin "global headers apply to every following member unless overridden; 'X' headers read as 'x'"
python3 - <<'EOF'
import io, tarfile
with tarfile.open("g.tar", "w", format=tarfile.PAX_FORMAT,
                  pax_headers={"uname": "globowner", "mtime": "1000000000.75"}) as t:
    for name, pax in (("one", {}), ("two", {"uname": "own"}), ("three", {"path": "renamed"})):
        ti = tarfile.TarInfo(name)
        ti.pax_headers = pax
        ti.size = 0
        ti.uname = "ustarname"
        t.addfile(ti)
# Turn the member headers' 'x' blocks into the old 'X' type.
data = bytearray(open("g.tar", "rb").read())
pos = 0
while pos + 512 <= len(data) and any(data[pos:pos + 512]):
    h = data[pos:pos + 512]
    size = int(h[124:136].split(b"\0")[0].strip() or b"0", 8)
    if h[156:157] == b"x":
        h[156:157] = b"X"
        h[148:156] = b"        "
        h[148:156] = b"%06o\0 " % sum(h)
        data[pos:pos + 512] = h
    pos += 512 + (size + 511) // 512 * 512
open("g.tar", "wb").write(data)
EOF
check_out 0 "-rw-r--r-- globowner/0 0 2001-09-09 01:46:40.75 one
-rw-r--r-- own/0 0 2001-09-09 01:46:40.75 two
-rw-r--r-- globowner/0 0 2001-09-09 01:46:40.75 renamed" \
  bash -c "$TAR_BIN -tvf g.tar --full-time | sed 's/  */ /g'"

case_begin "--pax-option uname:=NAME overrides writing and reading; delete drops records"
mkdir -p dir/sub && echo y >dir/sub/file && echo x >f
touch -d @1000000000 f dir/sub/file
$TAR --format=posix --pax-option='uname:=operator,delete=atime' -cf o.tar f dir/sub/file
python3 - o.tar >got <<'EOF2'
import sys, tarfile
for m in tarfile.open(sys.argv[1]).getmembers():
    print(m.name, m.uname, ",".join(sorted(m.pax_headers)))
EOF2
check_out 0 "f operator ctime,uname
dir/sub/file operator ctime,uname" cat got
check_out 0 "someone/root" bash -c "$TAR_BIN --pax-option=uname:=someone -tvf o.tar | awk 'NR == 1 {print \$2}'"

case_begin "keyword=value settings go into a global header; name templates and mtimes of headers"
echo x >f
mkdir -p dir/sub && echo y >dir/sub/file
touch -d @1000000000 dir/sub/file
$TAR --format=posix --pax-option='comment=hello,exthdr.mtime=86400,globexthdr.mtime=172800' \
  -cf g.tar dir/sub/file
$TAR --format=posix --pax-option='exthdr.name=%d/H.%f' -cf n.tar dir/sub/file
python3 - g.tar n.tar >got <<'EOF'
import re, sys, tarfile
for a in sys.argv[1:]:
    data = open(a, "rb").read()
    pos = 0
    while any(data[pos:pos + 512]):
        h = data[pos:pos + 512]
        size = int(h[124:136].split(b"\0")[0] or b"0", 8)
        name = h[:100].split(b"\0")[0].decode()
        name = re.sub(r"(GlobalHead|PaxHeaders)\.[0-9]+", r"\1.PID", name)
        print(h[156:157].decode(), name, int(h[136:148].split(b"\0")[0], 8) if h[156:157] in b"gx" else "")
        pos += 512 + (size + 511) // 512 * 512
    print(tarfile.open(a).pax_headers)
EOF
check_out 0 "g ${TMPDIR:-/tmp}/GlobalHead.PID.1 172800
x dir/sub/PaxHeaders.PID/file 86400
0 dir/sub/file 
{'comment': 'hello'}
x dir/sub/H.file 1000000000
0 dir/sub/file 
{}" sed 's/ $/ /' got

case_begin "refused --pax-option elements"
echo x >f
usage="Try \`tar --help' or \`tar --usage' for more information."
check 2 "" "tar: Pattern \`KVT.*' cannot be used
$usage" $TAR --format=posix --pax-option='delete=KVT.*' -cf a.tar f
check 2 "" "tar: Keyword KVT.dumpdir cannot be overridden
$usage" $TAR --format=posix --pax-option='KVT.dumpdir=x' -cf a.tar f
check 2 "" "tar: Keyword atime is unknown or not yet implemented
$usage" $TAR --format=posix --pax-option=atime -cf a.tar f

# hostile ARCHIVE RECORDS: an archive of one 'x' header with these record
# bytes in front of the member "m" (ustar name) with data "ok\n".
hostile() {
  python3 - "$@" <<'EOF'
import sys, tarfile
def hdr(name, typ, size):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b"0000644\0"
    h[108:116] = b"0000000\0"
    h[116:124] = b"0000000\0"
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"00000000000\0"
    h[156:157] = typ
    h[257:265] = b"ustar\x0000"
    h[148:156] = b"        "
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)
def pad(b):
    return b + bytes(-len(b) % 512)
recs = sys.argv[2].encode().decode("unicode_escape").encode("latin-1")
size = int(sys.argv[3]) if len(sys.argv) > 3 else len(recs)
out = hdr(b"PaxHeaders/m", b"x", size) + pad(recs)
if size == len(recs):
    out += hdr(b"m", b"0", 3) + pad(b"ok\n") + bytes(1024)
open(sys.argv[1], "wb").write(out)
EOF
}

case_begin "damaged records are reported, the member stays listed"
while IFS='|' read -r recs msg; do
  hostile h.tar "$recs"
  check 2 "m" "tar: $msg
tar: Exiting with failure status due to previous errors" $TAR -tf h.tar
done <<'EOF'
99 path=abc\n|Extended header length 99 is out of range
x|Malformed extended header: missing length
99999999999999999999999 a=b\n|Extended header length is out of allowed range
8path=ab\n|Malformed extended header: missing blank after length
9 pathabc\n|Malformed extended header: missing equal sign
9 path=abX|Malformed extended header: missing newline
15 mtime=12abc\n|Malformed extended header: invalid mtime=12abc
19 uid=99999999999\n|Extended header uid=99999999999 is out of range 0..4294967295
EOF

case_begin "a record's value ends by its length, not by a newline"
hostile h.tar '17 path=new\nname\n'
check_out 0 'new\nname' $TAR -tf h.tar

case_begin "listings show the values of the records, as extraction uses them"
# The headers say otherwise for each field the records carry: owner numbers
# and names, size, time, names of the member and of a link target.
py '
import io, tarfile
out = io.BytesIO()
t = tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT)
def add(name, pax, data=b"", **kw):
    i = tarfile.TarInfo(name)
    i.size, i.mtime, i.uid, i.gid, i.uname, i.gname = len(data), 1000000000, 1000, 100, "", ""
    for k, v in kw.items():
        setattr(i, k, v)
    i.pax_headers = pax
    t.addfile(i, io.BytesIO(data))
add("wrong1", {"uid": "123", "gid": "456", "size": "3", "mtime": "1234567890.5", "path": "right/file"}, b"ok\n")
add("wrong2", {"uid": "3000000", "gid": "3000001"})
add("wrong3", {"uname": "alice", "gname": "staff"}, uname="bob", gname="bob")
add("wrong4", {"path": "right/link", "linkpath": "target"}, type=tarfile.SYMTYPE, linkname="bogus")
t.close()
b = bytearray(out.getvalue())
# The first member header (after its extended header) says size 0.
h = 1024
b[h + 124:h + 136] = b"%011o\0" % 0
b[h + 148:h + 156] = b" " * 8
b[h + 148:h + 156] = b"%06o\0 " % sum(b[h:h + 512])
open("a.tar", "wb").write(bytes(b))'
check_out 0 "right/file
right/link" bash -c "'$TAR_BIN' -tf a.tar | grep right"
check_out 0 "block 2: -rw-r--r-- 123/456           3 2009-02-13 23:31:30.5 right/file
block 6: -rw-r--r-- 3000000/3000001   0 2001-09-09 01:46:40   wrong2
block 9: -rw-r--r-- alice/staff       0 2001-09-09 01:46:40   wrong3
block 12: lrw-r--r-- 1000/100          0 2001-09-09 01:46:40   right/link -> target" \
  bash -c "'$TAR_BIN' -tvR --full-time -f a.tar | sed -n 1,4p"
check_out 0 "-rw-r--r-- 123/456           3 2009-02-13 23:31 right/file" bash -c "'$TAR_BIN' -tvf a.tar | sed -n 1p"
# Python's tarfile reads the same values.
check_out 0 "right/file 123 456 3 1234567890.5
wrong2 3000000 3000001 0 1000000000
wrong3 1000 100 0 1000000000
right/link 1000 100 0 1000000000" py 'import tarfile
for m in tarfile.open("a.tar"):
    print(m.name, m.uid, m.gid, m.size, m.pax_headers.get("mtime", m.mtime))'
mkdir out
check_out 0 "" $TAR -xf a.tar -C out --same-owner
check_out 0 "3 1234567890" stat -c '%s %Y' out/right/file
check_out 0 "target" readlink out/right/link
if is_root; then
  check_out 0 "123:456
3000000:3000001" stat -c %u:%g out/right/file out/wrong2
else
  echo "SKIP: owners on extraction need root"
fi

case_begin "hdrcharset is understood quietly; BINARY names are taken as raw bytes"
for loc in C C.UTF-8; do
  rm -rf out && mkdir out
  py 'import io, os, tarfile
t = tarfile.open("b.tar", "w", format=tarfile.PAX_FORMAT, encoding="utf-8", errors="surrogateescape")
for name in (os.fsdecode(b"raw\xff\xfe"), "caf\u00e9"):
    i = tarfile.TarInfo(name); i.mtime = 1000000000
    t.addfile(i, io.BytesIO())
t.close()'
  check_out 0 "hdrcharset=BINARY path" py 'import tarfile
m = tarfile.open("b.tar").next()
print(" ".join("%s=%s" % (k, v) if k == "hdrcharset" else k for k, v in sorted(m.pax_headers.items())))'
  [ $loc = C ] && check_out 0 'raw\377\376
caf\303\251' $TAR -tf b.tar
  check_out 0 "" env LC_ALL=$loc "$TAR_BIN" -xf b.tar -C out
  assert "$loc: raw name on disk" test -e "out/raw$(printf '\377\376')"
  assert "$loc: UTF-8 name on disk" test -e "out/caf$(printf '\303\251')"
done
hostile h.tar '21 hdrcharset=BINARY\n38 hdrcharset=ISO-IR 10646 2000 UTF-8\n'
check_out 0 "m" $TAR -tf h.tar

case_begin "an unknown keyword is a warning"
hostile h.tar '14 SCHILY.x=1\n'
check 0 "m" "tar: Ignoring unknown extended header keyword \`SCHILY.x'" $TAR -tf h.tar

case_begin "a huge extended header size ends at the end of the archive"
hostile h.tar '10 path=a\n' 99999999999
check 2 "" "tar: Unexpected EOF in archive
tar: Error is not recoverable: exiting now" $TAR -tf h.tar

finish
