#!/bin/bash
# Nothing outside what the user named is touched, nothing is lost when a
# step fails, and nothing from an archive reaches the terminal raw.
source "$(dirname "$0")/lib.sh"

T0=1262347200

# A tree outside every case's folder that no case may change: contents,
# types, modes, link counts, modification and change times.
S=$T_ROOT/sentinel
mkdir -p "$S/dir/sub"
echo precious >"$S/file"
echo inside >"$S/dir/x"
echo deeper >"$S/dir/sub/y"
ln "$S/file" "$S/file.hard"
touch -d @$T0 "$S/file" "$S/dir/x" "$S/dir/sub/y" "$S/dir/sub" "$S/dir"
sentinel_state() {
  (cd "$S" && find . -printf '%p %y %m %n %T@ %C@ %s %l\n' | sort && find . -type f -exec cat {} +)
}
SENTINEL=$(sentinel_state)
sentinel_same() {
  assert "the sentinel tree is unchanged" test "$(sentinel_state)" = "$SENTINEL"
}

names() { py "import tarfile,sys; print('\n'.join(tarfile.open(sys.argv[1]).getnames()))" "$1"; }

# ---------------------------------------------------------------- --remove-files

# d holds a file, a subdirectory, and links to a file, to a directory and
# to nothing, the first two leading out to the sentinel.
make_tree() {
  mkdir -p d/sub
  echo f >d/f
  echo s >d/sub/s
  ln -s "$S/file" d/flink
  ln -s ../../sentinel/dir d/dlink
  ln -s nowhere d/dangle
}

for opts in "" "-g snap"; do
  case_begin "--remove-files $opts removes links as links, the tree goes"
  make_tree
  check 0 "" "" $TAR -cf x.tar --remove-files $opts d
  assert "d is gone" test ! -e d -a ! -L d
  $TAR -tf x.tar | sort >got
  check_out 0 "d/
d/dangle
d/dlink
d/f
d/flink
d/sub/
d/sub/s" cat got
  sentinel_same
done

case_begin "--remove-files -h archives what the links lead to and removes only the links"
make_tree
rm d/dangle
for opts in "" "-g snap"; do
  rm -rf e
  cp -a d e
  check 0 "" "" $TAR -cf x.tar --remove-files -h $opts e
  assert "e is gone ($opts)" test ! -e e -a ! -L e
  $TAR -tf x.tar | sort >got
  check_out 0 "e/
e/dlink/
e/dlink/sub/
e/dlink/sub/y
e/dlink/x
e/f
e/flink
e/sub/
e/sub/s" cat got
  sentinel_same
done

case_begin "--remove-files -h: a dangling link is not archived, so it and its directory stay"
mkdir d
ln -s nowhere d/dangle
check 2 "" "tar: d/dangle: File removed before we read it
tar: $(pwd -P)/d: Cannot rmdir: Directory not empty
tar: Exiting with failure status due to previous errors" $TAR -cf x.tar --remove-files -h d
assert "the link stays" test -L d/dangle

case_begin "--remove-files on links named directly, one with a trailing slash"
# The slash is dropped from the name: the link is archived and removed.
ln -s "$S/file" flink
ln -s "$S/dir" dlink
ln -s ../sentinel/dir/x rlink
check 0 "" "" $TAR -cf x.tar --remove-files flink dlink/ rlink
for l in flink dlink rlink; do assert "$l is gone" test ! -e $l -a ! -L $l; done
check_out 0 "flink
dlink
rlink" $TAR -tf x.tar
sentinel_same

case_begin "--remove-files: a link that cannot be removed is named in the message"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$T_ROOT" "$T_ROOT/$T_N"
  mkdir p out
  chmod 777 out
  ln -s "$S/file" p/flink
  ln -s "$S/dir" p/dlink
  check 2 "" "tar: $(pwd -P)/p/flink: Cannot unlink: Permission denied
tar: $(pwd -P)/p/dlink: Cannot unlink: Permission denied
tar: Exiting with failure status due to previous errors" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" -cf out/x.tar --remove-files p/flink p/dlink
  sentinel_same
  chmod 700 "$T_ROOT"
else
  echo "skipping the unremovable-link case: needs root and setpriv to run as nobody"
fi

case_begin "--remove-files through a linked parent directory removes the file in it"
mkdir real
echo a >real/a
ln -s real via
check 0 "" "" $TAR -cf x.tar --remove-files via/a
assert "the file went" test ! -e real/a
assert "the parent link stays" test -L via -a -d real

case_begin "--remove-files with -r and -u removes links as links"
echo a >a
$TAR -cf x.tar a
ln -s "$S/file" flink
ln -s "$S/dir" dlink
check 0 "" "" $TAR -rf x.tar --remove-files flink
ln -s "$S/file" flink2
check 0 "" "" $TAR -uf x.tar --remove-files dlink flink2
for l in flink dlink flink2; do assert "$l is gone" test ! -e $l -a ! -L $l; done
sentinel_same

# ---------------------------------------------------------------- failed appends

MNT=$T_ROOT/full
mkdir -p "$MNT"
if mount -t tmpfs -o size=2m tmpfs "$MNT" 2>/dev/null; then
  head -c 3000000 /dev/urandom >"$T_ROOT/big"
  (cd "$T_ROOT" && $TAR -cf big.tar big)
  for op in "-r big" "-u big" "--remove-files -r big" "-A $T_ROOT/big.tar"; do
    case_begin "$op onto a full disk leaves the archive as it was"
    rm -f "$MNT"/*
    echo a >a
    echo b >b
    $TAR -cf "$MNT/x.tar" a
    $TAR -rf "$MNT/x.tar" b
    cp "$MNT/x.tar" before.tar
    $TAR -f "$MNT/x.tar" -C "$T_ROOT" $op 2>err
    assert "status 2" test $? = 2
    assert "a write error" grep -Eq '^tar: .*/x.tar: (Wrote only [0-9]+ of 10240 bytes|Cannot write): No space left on device$' err
    assert "same bytes as before" cmp -s "$MNT/x.tar" before.tar
    check_out 0 "a
b" $TAR -tf "$MNT/x.tar"
    check_out 0 "a
b" names "$MNT/x.tar"
    assert "nothing removed" test -e "$T_ROOT/big"
  done
  umount "$MNT"
else
  echo "skipping the full-disk cases: cannot mount a tmpfs here"
fi

# ---------------------------------------------------------------- standard output

case_begin "creating onto a closed or full standard output fails"
echo f >f
check 2 "" "tar: -: Cannot write: Bad file descriptor
tar: Error is not recoverable: exiting now" bash -c 'exec 1>&-; exec -a tar "$0" "$@"' "$TAR_BIN" -cf - f
check 2 "" "tar: -: Cannot write: No space left on device
tar: Error is not recoverable: exiting now" bash -c 'exec -a tar "$0" "$@" >/dev/full' "$TAR_BIN" -cf - f
check 0 "" "" bash -c 'exec -a tar "$0" "$@" >/dev/null' "$TAR_BIN" -cf - f
check 0 "" "" $TAR -cf /dev/null f

# ---------------------------------------------------------------- hostile bytes

case_begin "archive bytes reach the terminal quoted"
py "
import tarfile, io
t = tarfile.open('h.tar', 'w', format=tarfile.PAX_FORMAT)
i = tarfile.TarInfo('a\nb'); i.size = 1; i.mtime = -5
i.uname = 'ev\nil'; i.gname = 'g\x1b[31m'
i.pax_headers = {'foo\nbar': '1'}
t.addfile(i, io.BytesIO(b'x'))
j = tarfile.TarInfo('t'); j.type = b'\x07'; j.mtime = $T0
t.addfile(j)
k = tarfile.TarInfo('l'); k.type = tarfile.SYMTYPE; k.linkname = 'x\ny\x1b'; k.mtime = $T0
t.addfile(k)
m = tarfile.TarInfo('m'); m.pax_headers = {'mtime': '1x\x1b'}
t.addfile(m)
t.close()"
check 2 '-rw-r--r-- ev\nil/g\033[31m  1 1969-12-31 23:59 a\nb
?rw-r--r-- 0/0               0 2010-01-01 12:00 t unknown file type `\a'"'"'
lrw-r--r-- 0/0               0 2010-01-01 12:00 l -> x\ny\033
-rw-r--r-- 0/0               0 1970-01-01 00:00 m' "tar: Ignoring unknown extended header keyword \`foo\\nbar'
tar: Malformed extended header: invalid mtime=1x\\033
tar: Exiting with failure status due to previous errors" $TAR -tvf h.tar
mkdir o
check 2 "" "tar: Ignoring unknown extended header keyword \`foo\\nbar'
tar: a\\nb: implausibly old time stamp 1969-12-31 23:59:55
tar: t: Unknown file type \`\\a', extracted as normal file
tar: Malformed extended header: invalid mtime=1x\\033
tar: m: implausibly old time stamp 1970-01-01 00:00:00
tar: Exiting with failure status due to previous errors" $TAR -C o -xf h.tar

# Under a quoting style with enclosing quotes only the names from the archive
# get them; an owner shown by number is not quoted.
$TAR --quoting-style=c -tvf h.tar >out 2>/dev/null
assert "owner names quoted" grep -qxFe '-rw-r--r-- "ev\nil"/"g\033[31m" 1 1969-12-31 23:59 "a\nb"' out
assert "owner numbers bare" grep -qE '^lrw-r--r-- 0/0 +0 2010-01-01 12:00 "l" ->' out

case_begin "a removed name prefix is quoted in its warning"
py "
import tarfile
t = tarfile.open('p.tar', 'w', format=tarfile.PAX_FORMAT)
for name, link in (('a/\x1b/../b', ''), ('h', '\x1b\n/../t')):
    i = tarfile.TarInfo(name); i.mtime = $T0
    if link: i.type = tarfile.LNKTYPE; i.linkname = link
    t.addfile(i)
t.close()"
check 0 'a/\033/../b
h' "tar: Removing leading \`a/\\033/../' from member names
tar: Removing leading \`\\033\\n/../' from hard link targets" $TAR -tf p.tar

case_begin "a name in the future is quoted in the time-stamp warning"
py "
import tarfile, io
t = tarfile.open('f.tar', 'w', format=tarfile.PAX_FORMAT)
i = tarfile.TarInfo('fu\nture'); i.mtime = 2**33
t.addfile(i)
t.close()"
$TAR -xf f.tar 2>err
assert "one warning line, quoted" grep -q '^tar: fu\\nture: time stamp 2242-03-16 12:56:32 is [0-9.]* s in the future$' err
assert "nothing else" test "$(wc -l <err)" = 1

case_begin "incremental directory listings quote their entries"
mkdir d
echo 1 >"d/new
line"
echo 2 >d/plain
$TAR -G -cf x.tar d
$TAR -G -tvvvf x.tar >out
assert "quoted entry" grep -qx 'Y new\\nline' out
assert "plain entry" grep -qx 'Y plain' out

# ---------------------------------------------------------------- special header sizes

case_begin "long-name and long-link records over the limit are refused, the walk goes on"
py "
import tarfile, io
t = tarfile.open('n.tar', 'w', format=tarfile.GNU_FORMAT)
i = tarfile.TarInfo('a' * (1 << 20)); i.size = 3
t.addfile(i, io.BytesIO(b'abc'))
k = tarfile.TarInfo('l'); k.type = tarfile.SYMTYPE; k.linkname = 'z' * (1 << 20)
t.addfile(k)
j = tarfile.TarInfo('after'); j.size = 2; j.mtime = $T0
t.addfile(j, io.BytesIO(b'ok'))
t.close()"
A100=$(printf 'a%.0s' $(seq 100))
check 2 "after" "tar: $A100: special header too large
tar: l: special header too large
tar: Exiting with failure status due to previous errors" $TAR -tf n.tar
mkdir o
check 2 "" "tar: $A100: special header too large
tar: l: special header too large
tar: Exiting with failure status due to previous errors" $TAR -C o -xf n.tar
check_out 0 "after" ls o

case_begin "a long-name record over the limit with no member after it is reported"
py "
import tarfile
t = tarfile.open('n.tar', 'w', format=tarfile.GNU_FORMAT)
t.addfile(tarfile.TarInfo('a' * (1 << 20)))
t.close()
d = open('n.tar', 'rb').read()
end = 512 + ((1 << 20) + 1 + 511) // 512 * 512
open('n.tar', 'wb').write(d[:end] + bytes(10240))"
check 2 "" "tar: ././@LongLink: special header too large
tar: Unexpected EOF in archive
tar: Exiting with failure status due to previous errors" $TAR -tf n.tar

case_begin "records just under the limits are accepted"
py "
import tarfile, io
t = tarfile.open('n.tar', 'w', format=tarfile.GNU_FORMAT)
i = tarfile.TarInfo('b' * ((1 << 20) - 1)); i.size = 0
t.addfile(i)
t.close()
t = tarfile.open('p.tar', 'w', format=tarfile.PAX_FORMAT)
i = tarfile.TarInfo('p'); i.pax_headers = {'comment': 'c' * ((16 << 20) - 100)}
t.addfile(i)
t.close()"
$TAR -tf n.tar >out
check_out 0 "$(((1 << 20) - 1))" bash -c 'tr -d "\n" <out | wc -c' 
check_out 0 "p" $TAR -tf p.tar

case_begin "extended headers over the limit are refused, local and global"
py "
import tarfile, io
big = 'c' * ((16 << 20) + 1)
t = tarfile.open('p.tar', 'w', format=tarfile.PAX_FORMAT)
i = tarfile.TarInfo('p1'); i.size = 3; i.pax_headers = {'comment': big}
t.addfile(i, io.BytesIO(b'abc'))
i = tarfile.TarInfo('p2'); i.size = 3
t.addfile(i, io.BytesIO(b'def'))
t.close()
t = tarfile.open('g.tar', 'w', format=tarfile.PAX_FORMAT, pax_headers={'comment': big})
t.addfile(tarfile.TarInfo('g1'))
t.close()"
check 2 "p2" "tar: p1: special header too large
tar: Exiting with failure status due to previous errors" $TAR -tf p.tar
check 2 "g1" "tar: ././@PaxHeader: special header too large
tar: Exiting with failure status due to previous errors" $TAR -tf g.tar

case_begin "attribute records past the limit of a member are reported once for it"
# A global header's records apply to every member below it: 1024 at most,
# from it and the member's own header together.
py "
import io, tarfile
g = {'SCHILY.xattr.user.g%05d' % i: 'v' for i in range(3000)}
t = tarfile.open('g.tar', 'w', format=tarfile.PAX_FORMAT, pax_headers=g)
for name in ('a', 'b\x1b'):
    i = tarfile.TarInfo(name); i.size = 1; i.mtime = 1000000000; t.addfile(i, io.BytesIO(b'x'))
t.close()
t = tarfile.open('own.tar', 'w', format=tarfile.PAX_FORMAT)
i = tarfile.TarInfo('m'); i.size = 1
i.pax_headers = {'SCHILY.xattr.user.o%05d' % j: 'w' for j in range(1025)}
t.addfile(i, io.BytesIO(b'x'))
i = tarfile.TarInfo('next'); i.size = 1
i.pax_headers = {'SCHILY.xattr.user.o%05d' % j: 'w' for j in range(1024)}
t.addfile(i, io.BytesIO(b'x'))
t.close()"
attr_opts="--xattrs --selinux"
if $TAR --version | grep -qx 'POSIX ACLs (--acls): built in'; then
  attr_opts="$attr_opts --acls"
else
  echo "SKIP: --acls rows: ACL support is not built in"
fi
for opts in $attr_opts; do
  check 2 "a
b\\033" "tar: a: too many attribute records; only 1024 applied
tar: b\\033: too many attribute records; only 1024 applied
tar: Exiting with failure status due to previous errors" $TAR -tf g.tar $opts
  check 2 "m
next" "tar: m: too many attribute records; only 1024 applied
tar: Exiting with failure status due to previous errors" $TAR -tf own.tar $opts
done
check_out 0 "a
b\\033" $TAR -tf g.tar
if py "import os; open('p', 'w'); os.setxattr('p', 'user.p', b'1')" 2>/dev/null; then
  # The records taken are the first; the selection keeps the file system's
  # own limit out of the way.
  mkdir o
  check 2 "" "tar: a: too many attribute records; only 1024 applied
tar: b\\033: too many attribute records; only 1024 applied
tar: Exiting with failure status due to previous errors" \
    $TAR -xf g.tar -C o --xattrs --xattrs-include='user.g0000[0-1]' --xattrs-include='user.g0102[3-4]'
  check_out 0 "user.g00000 user.g00001 user.g01023" \
    py "import os; print(' '.join(sorted(os.listxattr('o/a'))))"
else
  echo "SKIP: extraction of attributes: the test folder's file system has no user attributes"
fi

case_begin "every message with a keyword or value from an extended header quotes it"
# Each record in a member of its own, keyword or value full of control
# bytes; whatever is reported, none of those bytes reaches the terminal.
py "
import io, tarfile
E = '\x1b[31m\x07\r\x7f\x01\x9b'
rows = [('uid', E), ('uid', '9' * 30), ('size', E), ('mtime', '1' + E), ('atime', '-' + E),
        (E, '1'), ('foo' + E, E), ('hdrcharset', E), ('GNU.sparse.numblocks', E),
        ('GNU.sparse.offset', E), ('GNU.sparse.map', '0,1' + E), ('GNU.sparse.map', E),
        ('GNU.sparse.major', E), ('GNU.sparse.realsize', E + '1'),
        ('LIBARCHIVE.xattr.user.' + E, 'eA=='), ('LIBARCHIVE.xattr.user.x', E),
        ('LIBARCHIVE.xattr.' + E, E), ('SCHILY.xattr.user.' + E, E), ('SCHILY.acl.access', E),
        ('path', 'a\x00' + E), ('linkpath', E + '\x00'), ('uname', E), ('gname', E),
        ('GNU.sparse.name', E), ('KVT.volume.label', E), ('KVT.volume.size', E)]
t = tarfile.open('q.tar', 'w', format=tarfile.PAX_FORMAT)
for n, (k, v) in enumerate(rows):
    i = tarfile.TarInfo('m%d' % n); i.size = 1; i.pax_headers = {k: v}
    t.addfile(i, io.BytesIO(b'x'))
t.close()"
raw() { LC_ALL=C grep -c $'[\x01-\x09\x0b-\x1f\x7f\x80-\xff]' "$1"; }
for args in "-tvf q.tar" "-tvf q.tar --xattrs" "-xf q.tar -C o --xattrs" "-xOf q.tar --xattrs"; do
  rm -rf o && mkdir o
  $TAR $args >out 2>err
  assert "$args: reported" [ -s err ]
  check_out 1 "0" raw err
  check_out 1 "0" raw out
done

case_begin "an archive that ends inside a member's headers is cut short"
py "
import io, tarfile
for fmt, name, link in ((tarfile.GNU_FORMAT, 'n' * 200, ''), (tarfile.GNU_FORMAT, 'l', 't' * 200),
                        (tarfile.PAX_FORMAT, 'p', 't' * 200)):
    b = io.BytesIO()
    t = tarfile.open(fileobj=b, mode='w', format=fmt)
    i = tarfile.TarInfo(name)
    if link: i.type = tarfile.SYMTYPE; i.linkname = link
    t.addfile(i); t.close()
    d = b.getvalue().rstrip(b'\0')
    cut = (len(d) - 1) // 512 * 512  # everything before the member's own header
    open('%s.tar' % ('long' if not link else 'K' if fmt == tarfile.GNU_FORMAT else 'x'), 'wb').write(d[:cut])
    open('%s0.tar' % ('long' if not link else 'K' if fmt == tarfile.GNU_FORMAT else 'x'), 'wb').write(d[:cut] + bytes(10240))
t = tarfile.open('g.tar', 'w', format=tarfile.PAX_FORMAT, pax_headers={'comment': 'c'})
t.close()"
for a in long.tar long0.tar K.tar K0.tar x.tar x0.tar; do
  check 2 "" "tar: Unexpected EOF in archive
tar: Exiting with failure status due to previous errors" $TAR -tf $a
done
# A global header stands on its own.
check_out 0 "" $TAR -tf g.tar

# peak ARGS...: run the archiver under /usr/bin/time; the file peak ends
# with its largest resident size in KiB.
peak() { /usr/bin/time -f %M -o peak bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" "$@"; }

case_begin "sparse maps over the limit are refused and the walk goes on, in bounded memory"
# 2 Mi entries are the most a map may have; one more is refused, whether
# the map is text in the data, a record, or old extension blocks.
py "
import gzip, io, tarfile
N = (1 << 21) + 1
def pax(records, data, name='f'):
    t = tarfile.TarInfo(name); t.size = len(data); t.pax_headers = records
    return t.tobuf(tarfile.PAX_FORMAT) + data + bytes(-len(data) % 512)
def plain(name, data):
    t = tarfile.TarInfo(name); t.size = len(data)
    return t.tobuf(tarfile.GNU_FORMAT) + data + bytes(-len(data) % 512)
after = plain('after', b'ok\n') + bytes(1024)
text = b'%d\n' % N + b'0\n0\n' * N
v1 = pax({'GNU.sparse.major': '1', 'GNU.sparse.minor': '0', 'GNU.sparse.name': 'f',
          'GNU.sparse.realsize': '1'}, text + bytes(-len(text) % 512), 'GNUSparseFile.0/f')
v01 = pax({'GNU.sparse.size': '1', 'GNU.sparse.numblocks': str(N),
           'GNU.sparse.map': ','.join(['0,0'] * N)}, b'')
slot = b'%011o\0%011o\0' % (0, 0)
h = bytearray(plain('f', b'')); h[156] = ord('S'); h[386:482] = slot * 4; h[482] = 1
h[483:495] = b'%011o\0' % 1; h[148:156] = b' ' * 8; h[148:156] = b'%06o\0 ' % sum(h)
ext = slot * 21 + b'\1' + bytes(7)
blocks = -(-(N - 4) // 21)
old = bytes(h) + ext * (blocks - 1) + slot * 21 + bytes(8)
for name, m in (('v1', v1), ('v01', v01), ('old', old)):
    with gzip.open(name + '.tgz', 'wb', 1) as f: f.write(m + after)"
for a in v1 v01 old; do
  check 2 "f
after" "tar: f: sparse map has too many entries
tar: Exiting with failure status due to previous errors" $TAR -tzf $a.tgz
  rm -rf o && mkdir o
  peak -xzf $a.tgz -C o 2>/dev/null
  assert "$a: after extracted" [ "$(cat o/after)" = ok ]
  assert "$a: nothing made for f" [ ! -e o/f ]
  assert "$a: peak memory $(tail -1 peak) KiB" [ "$(tail -1 peak)" -lt 200000 ]
done

case_begin "empty map entries cost one call and one warning at most"
py "
import tarfile
N = 100000
text = b'%d\n' % (N + 1) + b''.join(b'%d\n0\n' % (i * 10) for i in range(N)) + b'%d\n1\n' % (N * 10)
data = text + bytes(-len(text) % 512) + b'z'
t = tarfile.TarInfo('GNUSparseFile.0/f'); t.size = len(data); t.mtime = 1000000000
t.pax_headers = {'GNU.sparse.major': '1', 'GNU.sparse.minor': '0', 'GNU.sparse.name': 'f',
                 'GNU.sparse.realsize': str(N * 10 + 1)}
open('e.tar', 'wb').write(t.tobuf(tarfile.PAX_FORMAT) + data + bytes(-len(data) % 512) + bytes(1024))"
mkdir o
check_out 0 "" $TAR -xf e.tar -C o
check_out 0 "1000001 1" py 'd = open("o/f", "rb").read(); print(len(d), d.count(b"z"))'
$TAR -xOf e.tar >/dev/null 2>err
assert "at most one warning for the member" [ "$(wc -l <err)" -le 1 ]

case_begin "compressed streams that ask for too much memory are refused"
py "
import io, lzma, tarfile, zlib
b = io.BytesIO()
t = tarfile.open(fileobj=b, mode='w'); i = tarfile.TarInfo('f'); i.size = 3
t.addfile(i, io.BytesIO(b'abc')); t.close()
d = bytearray(lzma.compress(b.getvalue(), format=lzma.FORMAT_ALONE))
d[1:5] = (0xffffffff).to_bytes(4, 'little')  # a 4 GiB dictionary
open('big.tar.lzma', 'wb').write(d)
x = bytearray(lzma.compress(b.getvalue(), format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32))
x[16] = 40  # the block's dictionary: 4 GiB
x[20:24] = zlib.crc32(bytes(x[12:20])).to_bytes(4, 'little')
open('big.tar.xz', 'wb').write(x)"
if ! $TAR --help | grep -q -- --lzma; then
  echo "SKIP: no lzma support"
else
  for a in big.tar.lzma big.tar.xz; do
    peak -tf $a >/dev/null 2>err
    assert "$a: refused" grep -q "tar: $a: Memory usage limit reached" err
    assert "$a: peak memory $(tail -1 peak) KiB" [ "$(tail -1 peak)" -lt 300000 ]
  done
fi

# ---------------------------------------------------------------- verbatim lists

case_begin "--verbatim-files-from: every line of a list is a name"
for n in --remove-files -C f "--checkpoint-action=exec=touch pwned"; do echo "$n" >"./$n"; done
printf '%s\n' --remove-files -C f --checkpoint=1 "--checkpoint-action=exec=touch pwned" >list
check 2 "" "tar: --checkpoint=1: Cannot stat: No such file or directory
tar: Exiting with failure status due to previous errors" $TAR -cf a.tar --verbatim-files-from -T list
check_out 0 "--remove-files
-C
f
--checkpoint-action=exec=touch pwned" $TAR -tf a.tar
assert "no action ran" test ! -e pwned
assert "nothing removed" test -e f -a -e ./--remove-files
# Without it, or after --no-verbatim-files-from, such lines are options.
printf '%s\n' --remove-files f >list2
check 0 "" "" $TAR -cf b.tar --verbatim-files-from --no-verbatim-files-from -T list2
assert "the line was an option" test ! -e f
check_out 0 "f" $TAR -tf b.tar
$TAR --help >help
assert "help: names" grep -q -- '--verbatim-files-from  *-T reads every line as a file name' help
assert "help: options" grep -q -- '--no-verbatim-files-from  *-T treats lines that start with a dash as' help

finish
