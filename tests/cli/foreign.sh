#!/bin/bash
# Archives from other writers are read as they meant them, and what this
# archiver writes is read by them. Each sound case is also extracted by
# bsdtar and Python's tarfile, where installed, and the trees compared.
source "$(dirname "$0")/lib.sh"

FAILED="tar: Exiting with failure status due to previous errors"

# w.py: raw header blocks (correct checksums), pax records and members.
cat >"$T_ROOT/w.py" <<'EOF'
def pad(b):
    return b + b"\0" * (-len(b) % 512)

def header(name, size=0, typ=b"0", link=b"", magic=b"ustar\x0000", sizefield=None,
           uname=b"hdr", gname=b"grp", dev=(0, 0), mode=0o644, real=None, slots=()):
    h = bytearray(512)
    h[0:len(name)] = name
    for at, n, v in ((100, 8, mode), (108, 8, 0), (116, 8, 0), (136, 12, 1000000000),
                     (329, 8, dev[0]), (337, 8, dev[1])):
        h[at:at + n] = b"%0*o\0" % (n - 1, v)
    h[124:136] = sizefield if sizefield is not None else b"%011o\0" % size
    h[156:157] = typ
    h[157:157 + len(link)] = link
    h[257:265] = magic
    h[265:265 + len(uname)] = uname
    h[297:297 + len(gname)] = gname
    if real is not None:  # the old sparse form: slots at 386, real size at 483
        s = b"".join(b"%011o\0%011o\0" % p for p in slots)
        h[386:386 + len(s)] = s
        h[483:495] = b"%011o\0" % real
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)

def record(k, v):
    body = b" " + k + b"=" + v + b"\n"
    n = len(body) + 1
    while len(b"%d" % n) + len(body) != n:
        n += 1
    return b"%d" % n + body

def xhdr(records, typ=b"x", name=b"PaxHeaders/f"):
    text = b"".join(record(k, v) for k, v in records)
    return header(name, len(text), typ) + pad(text)

def plain(name, data, **kw):
    return header(name, len(data), **kw) + pad(data)

AFTER = plain(b"after", b"ok\n")
END = b"\0" * 1024

def write(path, *parts):
    open(path, "wb").write(b"".join(parts) + END)
EOF
w() { PYTHONPATH=$T_ROOT py "from w import *; $1"; }

# tree DIR: one line per entry: name, type, mode, size, content digest,
# link target, device, and the time of everything but directories (a
# symbolic link's own time is looked at where tested).
tree() {
  py 'import hashlib, os, stat, sys
top = sys.argv[1]
for dirpath, dirs, files in sorted(os.walk(top)):
    for n in sorted(dirs + files):
        p = os.path.join(dirpath, n)
        s = os.lstat(p)
        kind = stat.S_IFMT(s.st_mode)
        row = [os.path.relpath(p, top), oct(kind), oct(s.st_mode & 0o7777)]
        if stat.S_ISREG(kind):
            row += [str(s.st_size), hashlib.sha1(open(p, "rb").read()).hexdigest(), str(int(s.st_mtime))]
        elif stat.S_ISLNK(kind):
            row += [os.readlink(p)]
        elif stat.S_ISCHR(kind) or stat.S_ISBLK(kind):
            row += ["%d,%d" % (os.major(s.st_rdev), os.minor(s.st_rdev)), str(int(s.st_mtime))]
        elif not stat.S_ISDIR(kind):
            row += [str(int(s.st_mtime))]
        print(" ".join(row))' "$1"
}

have_bsdtar() { command -v bsdtar >/dev/null; }

# others ARCHIVE WHAT [no-tarfile]: extract ARCHIVE with ours into o.us,
# with bsdtar and tarfile where present, and compare the trees.
others() {
  rm -rf o.us o.bsd o.py && mkdir o.us o.bsd o.py
  $TAR -xf "$1" -C o.us 2>/dev/null
  local want
  want=$(tree o.us)
  if have_bsdtar; then
    bsdtar -xf "$1" -C o.bsd 2>/dev/null
    assert "$2: bsdtar extracts the same tree" [ "$(tree o.bsd)" = "$want" ]
  fi
  [ "${3:-}" = no-tarfile ] && return
  py 'import sys, tarfile
t = tarfile.open(sys.argv[1])
kw = {"filter": "fully_trusted"} if hasattr(tarfile, "fully_trusted_filter") else {}
t.extractall(sys.argv[2], numeric_owner=True, **kw)' "$1" o.py 2>/dev/null
  assert "$2: tarfile extracts the same tree" [ "$(tree o.py)" = "$want" ]
}

if ! have_bsdtar; then echo "SKIP: bsdtar not installed, trees compared with tarfile only"; fi

# ---------------------------------------------------------------- sparse members

# A file of 2000 bytes: 100 "a" at 0, 100 "b" at 1000; the regions are
# stored back to back (200 bytes), in each form other writers use.
cat >"$T_ROOT/sparse2000.py" <<'EOF'
import sys
from w import *
form, out = sys.argv[1], sys.argv[2]
DATA = b"a" * 100 + b"b" * 100
MAP = [(0, 100), (1000, 100)]
def v0(extra):
    return xhdr([(b"GNU.sparse.size", b"2000"), (b"GNU.sparse.numblocks", b"2")] + extra) + plain(b"f", DATA)
if form == "old":
    m = header(b"f", 200, b"S", magic=b"ustar  \0", real=2000, slots=MAP) + pad(DATA)
elif form == "0.0":
    m = v0([(k, b"%d" % v) for o, n in MAP for k, v in ((b"GNU.sparse.offset", o), (b"GNU.sparse.numbytes", n))])
elif form == "0.1":
    m = v0([(b"GNU.sparse.map", b"0,100,1000,100")])
else:  # 1.0, with the final empty entry some writers add
    text = pad(b"3\n0\n100\n1000\n100\n2000\n0\n")
    m = xhdr([(b"GNU.sparse.major", b"1"), (b"GNU.sparse.minor", b"0"), (b"GNU.sparse.name", b"f"),
              (b"GNU.sparse.realsize", b"2000")]) + plain(b"GNUSparseFile.0/f", text + DATA)
write(out, m, AFTER)
EOF

case_begin "sparse regions of any length, stored back to back, in every form"
py 'open("want", "wb").write(b"a" * 100 + b"\0" * 900 + b"b" * 100 + b"\0" * 900)'
for form in old 0.0 0.1 1.0; do
  PYTHONPATH=$T_ROOT python3 "$T_ROOT/sparse2000.py" $form s.tar
  check_out 0 "-rw-r--r-- hdr/grp        2000 2001-09-09 01:46 f
-rw-r--r-- hdr/grp           3 2001-09-09 01:46 after" $TAR -tvf s.tar
  rm -rf out && mkdir out
  check_out 0 "" $TAR -xf s.tar -C out
  assert "$form: contents" cmp -s want out/f
  assert "$form: after" [ "$(cat out/after)" = ok ]
  check_out 0 "" $TAR -df s.tar -C out
  check_out 0 "$(tr -d '\0' <want)" bash -c "$(declare -f run_tar); TAR_BIN=$TAR_BIN run_tar -xOf s.tar f | tr -d '\\0'"
  assert "$form: to standard output" cmp -s want <($TAR -xOf s.tar f)
  others s.tar "sparse $form"
done

case_begin "the sparse real size wins whatever the order of the records"
# One region of 100 bytes, real size 1000, and a size record (the stored
# size) before or after the record that gives the real size.
py 'open("want", "wb").write(b"a" * 100 + b"\0" * 900)'
while read -r name order; do
  w "import sys
order = '$order'.split(',')
text = pad(b'1\n0\n100\n')
if '$name'.startswith('v1'):
    recs = {'real': (b'GNU.sparse.realsize', b'1000'), 'size': (b'size', b'%d' % (512 + 100)),
            'rest': [(b'GNU.sparse.major', b'1'), (b'GNU.sparse.minor', b'0'), (b'GNU.sparse.name', b'f')]}
    body = plain(b'GNUSparseFile.0/f', text + b'a' * 100)
else:
    recs = {'real': (b'GNU.sparse.size', b'1000'), 'size': (b'size', b'100'),
            'rest': [(b'GNU.sparse.numblocks', b'1'), (b'GNU.sparse.map', b'0,100')]}
    body = plain(b'f', b'a' * 100)
r = []
for o in order:
    r += recs[o] if o == 'rest' else [recs[o]]
write('s.tar', xhdr(r), body, AFTER)"
  check_out 0 "-rw-r--r-- hdr/grp        1000 2001-09-09 01:46 f
-rw-r--r-- hdr/grp           3 2001-09-09 01:46 after" $TAR -tvf s.tar
  rm -rf out && mkdir out
  check_out 0 "" $TAR -xf s.tar -C out
  assert "$name $order: contents" cmp -s want out/f
  # tarfile takes the sizes in the order of the records
  others s.tar "$name $order" no-tarfile
done <<'EOF'
v1 real,size,rest
v1 size,real,rest
v1 rest,real,size
v0 real,size,rest
v0 size,rest,real
v0 rest,size,real
EOF

# ---------------------------------------------------------------- header types

case_begin "links, devices and FIFOs never have data after them, whatever their size field"
w 'write("t.tar", header(b"target", 0),
      header(b"l", 1536, b"2", link=b"target"), header(b"h", 512, b"1", link=b"target"),
      header(b"p", 512, b"6"), header(b"c", 100, b"3", dev=(1, 3)), header(b"b", 99999, b"4", dev=(7, 0)),
      AFTER)'
check_out 0 "-rw-r--r-- hdr/grp           0 2001-09-09 01:46 target
lrw-r--r-- hdr/grp           0 2001-09-09 01:46 l -> target
hrw-r--r-- hdr/grp           0 2001-09-09 01:46 h link to target
prw-r--r-- hdr/grp           0 2001-09-09 01:46 p
crw-r--r-- hdr/grp         1,3 2001-09-09 01:46 c
brw-r--r-- hdr/grp         7,0 2001-09-09 01:46 b
-rw-r--r-- hdr/grp           3 2001-09-09 01:46 after" $TAR -tvf t.tar
if [ "$(id -u)" = 0 ]; then
  mkdir out
  check_out 0 "" $TAR -xf t.tar -C out
  assert "after" [ "$(cat out/after)" = ok ]
  others t.tar "data-less types"
else
  echo "SKIP: devices are made by root only"
fi
# The same from a pax size record.
w 'write("x.tar", xhdr([(b"size", b"2048")]), header(b"l", 0, b"2", link=b"t"), AFTER)'
check_out 0 "l
after" $TAR -tf x.tar

# ---------------------------------------------------------------- global headers

case_begin "an empty value removes a global keyword: for good in a global header, for one member in its own"
w 'write("g.tar",
      xhdr([(b"path", b"renamed"), (b"uname", b"bob"), (b"path", b"")], b"g", b"GlobalHead.0.1"),
      plain(b"a", b"1"),
      xhdr([(b"uname", b"")]), plain(b"b", b"2"),
      plain(b"c", b"3"),
      xhdr([(b"uname", b""), (b"gname", b"")], b"g", b"GlobalHead.0.2"),
      plain(b"d", b"4"))'
check_out 0 "-rw-r--r-- bob/grp           1 2001-09-09 01:46 a
-rw-r--r-- hdr/grp           1 2001-09-09 01:46 b
-rw-r--r-- bob/grp           1 2001-09-09 01:46 c
-rw-r--r-- hdr/grp           1 2001-09-09 01:46 d" $TAR -tvf g.tar
# tarfile names the members after the empty global path
others g.tar "empty global values" no-tarfile

# ---------------------------------------------------------------- refused members

case_begin "a member whose size or name cannot be meant is refused whole, named, and the walk goes on"
for row in \
  'neg|header(b"neg", sizefield=b"\xff" * 11 + b"\x00")|tar: Archive value -256 is out of off_t range 0..9223372036854775807|invalid member size; skipped' \
  'nonum|header(b"nonum", sizefield=b"12x" + b"\0" * 9)|tar: Archive contains `12x'"'"' where numeric off_t value expected|invalid member size; skipped' \
  'f|xhdr([(b"path", b"a\0b")]) + plain(b"f", b"x" * 600)||path record holds a NUL byte; skipped' \
  'l|xhdr([(b"linkpath", b"/etc\0x")]) + header(b"l", 0, b"2", link=b"t")||linkpath record holds a NUL byte; skipped'; do
  IFS='|' read -r name member first msg <<<"$row"
  w "write('r.tar', $member, AFTER)"
  want_err="tar: $name: $msg
$FAILED"
  [ -z "$first" ] || want_err="$first
$want_err"
  check 2 "after" "$want_err" $TAR -tf r.tar
  rm -rf out && mkdir out
  check 2 "" "$want_err" $TAR -xf r.tar -C out
  assert "$name: nothing but after created" [ "$(ls -A out)" = after ]
done

# ---------------------------------------------------------------- names we write

case_begin "posix archives: names with no UTF-8 form get hdrcharset=BINARY in their own header"
mkdir d
name=$(printf 'caf\351')
# a link target too long for the header goes into a record
target=$(printf 'to\377%0120d' 0)
touch "d/$name" d/plain && ln -s "$target" d/link
for loc in C C.UTF-8; do
  LC_ALL=$loc run_tar --format=posix -cf p.tar d
  check_out 0 "d/caf\\351 1
d/link 1
d/plain 0" py 'import sys, tarfile
t = tarfile.open("p.tar", encoding="utf-8", errors="surrogateescape")
for m in sorted(t.getmembers(), key=lambda m: m.name):
    if m.name != "d":
        print(m.name.encode("utf-8", "surrogateescape").decode("latin-1").replace("\xe9", "\\351"),
              int(m.pax_headers.get("hdrcharset") == "BINARY"))'
  if have_bsdtar; then
    check_out 0 "d/
d/caf\\351
d/link
d/plain" bash -c "bsdtar -tf p.tar | sort"
  fi
  rm -rf out && mkdir out
  check_out 0 "" $TAR -xf p.tar -C out
  assert "$loc: names back byte for byte" [ -e "out/d/$name" ] && [ "$(readlink out/d/link)" = "$target" ]
  others p.tar "hdrcharset in $loc"
done
# A name that is UTF-8 in a UTF-8 locale needs no such record.
touch "$(printf 'd/\303\251')"
LC_ALL=C.UTF-8 run_tar --format=posix -cf u.tar "$(printf 'd/\303\251')"
check_out 0 "0" py 'print(open("u.tar", "rb").read().count(b"hdrcharset"))'

# ---------------------------------------------------------------- link times

case_begin "symbolic links get their archived time, also when made at the end"
py 'import io, tarfile
t = tarfile.open("l.tar", "w", format=tarfile.PAX_FORMAT)
for name, target in (("d/l", "x"), ("d/up", "../d/x"), ("abs", "/nonexistent/x")):
    i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target; i.mtime = 1000000000
    t.addfile(i)
i = tarfile.TarInfo("d/x"); i.mtime = 1000000000; t.addfile(i, io.BytesIO())'
mkdir out
check_out 0 "" $TAR -xf l.tar -C out
check_out 0 "1000000000 out/abs
1000000000 out/d/l
1000000000 out/d/up" stat -c '%Y %n' out/abs out/d/l out/d/up
if have_bsdtar; then
  mkdir o.bsd && bsdtar -xPf l.tar -C o.bsd
  check_out 0 "1000000000 o.bsd/d/l
1000000000 o.bsd/d/up" stat -c '%Y %n' o.bsd/d/l o.bsd/d/up
fi
others l.tar "link times"
# With --touch they get the time of extraction.
rm -rf out && mkdir out
$TAR -xmf l.tar -C out
assert "--touch" [ "$(stat -c %Y out/d/l)" -gt 1000000000 ]

finish
