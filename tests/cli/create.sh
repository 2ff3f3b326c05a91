#!/bin/bash
# Creating archives: member kinds per format, header bytes, long names,
# numbers out of range, end of archive, hard links, errors, tags, removal,
# access times, owner/mode/mtime overrides and backups. Python's tarfile
# reads back what was written.
source "$(dirname "$0")/lib.sh"

# verify ARCHIVE [NAME...]: compare every member with the file of the same
# name (type, size, data, link target, mode, owner, mtime, device numbers);
# print the member names in sorted order, then any mismatch.
verify() {
  python3 - "$@" <<'EOF'
import hashlib, os, stat, sys, tarfile
def digest(path):
    with open(path, 'rb') as f:
        return hashlib.md5(f.read()).hexdigest()
bad = []
names = []
with tarfile.open(sys.argv[1]) as t:
    for m in t:
        names.append(m.name)
        p = m.name.rstrip('/') or '/'
        try:
            st = os.lstat(p)
        except OSError as e:
            bad.append('%s: %s' % (m.name, e.strerror)); continue
        def want(cond, what):
            if not cond: bad.append('%s: %s' % (m.name, what))
        if m.islnk():
            want(os.lstat(m.linkname).st_ino == st.st_ino, 'link target ' + m.linkname)
        elif m.issym():
            want(stat.S_ISLNK(st.st_mode) and os.readlink(p) == m.linkname, 'symlink ' + m.linkname)
        elif m.isdir():
            want(stat.S_ISDIR(st.st_mode), 'type')
        elif m.isfifo():
            want(stat.S_ISFIFO(st.st_mode), 'type')
        elif m.ischr() or m.isblk():
            want(stat.S_ISCHR(st.st_mode) if m.ischr() else stat.S_ISBLK(st.st_mode), 'type')
            want((m.devmajor, m.devminor) == (os.major(st.st_rdev), os.minor(st.st_rdev)), 'device')
        else:
            want(stat.S_ISREG(st.st_mode), 'type')
            want(m.size == st.st_size, 'size %d' % m.size)
            want(hashlib.md5(t.extractfile(m).read()).hexdigest() == digest(p), 'data')
        if not m.issym():
            want(m.mode & 0o7777 == stat.S_IMODE(st.st_mode), 'mode %o' % m.mode)
        want((m.uid, m.gid) == (st.st_uid, st.st_gid), 'owner %d/%d' % (m.uid, m.gid))
        want(int(m.mtime) == int(st.st_mtime), 'mtime %d' % m.mtime)
for n in sorted(names): print(n)
for b in bad: print('BAD', b)
EOF
}

# blocks ARCHIVE: one line per header in archive order, typeflag and name
# (prefix joined), walking the raw blocks as a reader would.
blocks() {
  python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
def num(f):
    if f[0] & 0x80:
        v = int.from_bytes(f[1:], 'big')
        return v - (1 << (8 * len(f) - 8)) if f[0] == 0xff else v
    return int(f.split(b'\0')[0] or b'0', 8)
pos = 0
while pos + 512 <= len(data):
    h = data[pos:pos + 512]
    if h == bytes(512): break
    name = h[0:100].split(b'\0')[0]
    if h[257:263] == b'ustar\0' and h[345]:
        name = h[345:500].split(b'\0')[0] + b'/' + name
    t = chr(h[156]) if h[156] else 'NUL'
    size = num(h[124:136])
    print(t, name.decode('utf-8', 'backslashreplace'), size)
    pos += 512 + (size + 511) // 512 * 512
EOF
}

# sort_err CMD...: run CMD with its standard error sorted (directory order
# is the system's, so messages about several entries come in any order).
# with_env VAR=VALUE CMD...: CMD with one more environment variable.
with_env() {
  local kv=$1
  shift
  (export "$kv" && "$@")
}

sort_err() {
  "$@" 2>"$T_ROOT/.serr"
  local rc=$?
  sort "$T_ROOT/.serr" >&2
  return $rc
}

L150=$(printf 'x%.0s' {1..150})
A80=$(printf 'a%.0s' {1..80})
B80=$(printf 'b%.0s' {1..80})

# A tree holding every member kind, with awkward names.
make_tree() {
  mkdir -p t/sub "t/$A80"
  echo hello >t/plain
  : >t/empty
  head -c 5000 /dev/zero >t/zeros
  echo blank >"t/with blank"
  echo q >"t/quo'te\"s"
  echo u >"t/caf$(printf '\303\251')"
  echo deep >t/sub/deep
  ln -s plain t/link
  ln t/plain t/hard
  mkfifo t/fifo
  echo long >"t/$A80/$B80"
  ln -s "$L150" t/longlink
  if [ "$(id -u)" = 0 ]; then mknod t/null c 1 3; fi
  touch -h -d @1234567890 t/* t/sub/deep "t/$A80/$B80"
}

tree_names() {
  # every name in the tree (tarfile shows directories without their slash)
  (
    echo t
    find t -mindepth 1
  ) | LC_ALL=C sort
}

for fmt in default kvt oldkvt posix; do
  case_begin "every member kind round-trips in the $fmt format"
  make_tree
  opt=(); [ $fmt = default ] || opt=(--format=$fmt)
  check 0 "" "" $TAR -cf a.tar "${opt[@]}" t
  check_out 0 "$(tree_names)" verify a.tar
done

case_begin "a symbolic link whose reported size is short keeps its whole target"
if [ "$(stat -c %s /proc/self/cwd 2>/dev/null)" = 0 ]; then
  check 0 "" "tar: Removing leading \`/' from member names" $TAR -cf a.tar /proc/self/cwd
  check_out 0 "proc/self/cwd -> $(pwd -P)" py "
import tarfile
m = tarfile.open('a.tar').next(); print(m.name, '->', m.linkname)"
else
  echo "SKIP: no procfs link that reports size 0"
fi

case_begin "ustar refuses a link target over 100 bytes, keeps the rest"
make_tree
check 2 "" "tar: $L150: link name is too long; not dumped
tar: Exiting with failure status due to previous errors" $TAR -cf a.tar --format=ustar t
check_out 0 "$(tree_names | grep -v longlink)" verify a.tar

case_begin "v7 refuses special files, long names and long link targets"
make_tree
msgs=("tar: $L150: link name is too long; not dumped"
  "tar: t/$A80/$B80: file name is too long (max 99); not dumped"
  "tar: t/fifo: Unknown file type; file ignored")
[ "$(id -u)" = 0 ] && msgs+=("tar: t/null: Unknown file type; file ignored")
check 2 "" "$(printf '%s\n' "${msgs[@]}" "tar: Exiting with failure status due to previous errors" | sort)" \
  sort_err $TAR -cf a.tar --format=v7 t
check_out 0 "$(tree_names | grep -v -e longlink -e fifo -e null -e "$B80")" verify a.tar

# ---------------------------------------------------------------- header bytes

# header ARCHIVE: the fixed fields of the first member header (after any
# pax header), with the checksum checked against the block.
header() {
  python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
pos = 0
while data[pos + 156:pos + 157] in (b'x', b'g'):
    size = int(data[pos + 124:pos + 136].split(b'\0')[0], 8)
    pos += 512 + (size + 511) // 512 * 512
h = data[pos:pos + 512]
f = lambda a, b: repr(h[a:b])[1:]
blank = h[:148] + b' ' * 8 + h[156:]
ck = h[148:156]
print('mode', f(100, 108), 'uid', f(108, 116), 'gid', f(116, 124))
print('size', f(124, 136), 'mtime', f(136, 148), 'type', f(156, 157))
print('magic', f(257, 265), 'uname', f(265, 275), 'dev', f(329, 345))
print('chksum', 'ok' if ck == b'%06o\0 ' % sum(blank) else 'BAD ' + repr(ck))
EOF
}

while read -r fmt want; do
  case_begin "header bytes in the $fmt format"
  printf 'data\n' >f
  chmod 644 f
  touch -d @1234567890 f
  check 0 "" "" $TAR -cf a.tar --format=$fmt --owner=0 --group=0 f
  check_out 0 "$(printf '%b' "$want")" header a.tar
done <<'EOF'
kvt mode '0000644\\x00' uid '0000000\\x00' gid '0000000\\x00'\nsize '00000000005\\x00' mtime '11145401322\\x00' type '0'\nmagic 'ustar  \\x00' uname 'root\\x00\\x00\\x00\\x00\\x00\\x00' dev '\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'\nchksum ok
oldkvt mode '0100644\\x00' uid '0000000\\x00' gid '0000000\\x00'\nsize '00000000005\\x00' mtime '11145401322\\x00' type '0'\nmagic 'ustar  \\x00' uname 'root\\x00\\x00\\x00\\x00\\x00\\x00' dev '\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'\nchksum ok
ustar mode '0000644\\x00' uid '0000000\\x00' gid '0000000\\x00'\nsize '00000000005\\x00' mtime '11145401322\\x00' type '0'\nmagic 'ustar\\x0000' uname 'root\\x00\\x00\\x00\\x00\\x00\\x00' dev '0000000\\x000000000\\x00'\nchksum ok
posix mode '0000644\\x00' uid '0000000\\x00' gid '0000000\\x00'\nsize '00000000005\\x00' mtime '11145401322\\x00' type '0'\nmagic 'ustar\\x0000' uname 'root\\x00\\x00\\x00\\x00\\x00\\x00' dev '0000000\\x000000000\\x00'\nchksum ok
v7 mode '0000644\\x00' uid '0000000\\x00' gid '0000000\\x00'\nsize '00000000005\\x00' mtime '11145401322\\x00' type '\\x00'\nmagic '\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00' uname '\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00' dev '0000000\\x000000000\\x00'\nchksum ok
EOF

case_begin "--owner, --group, --mode, --mtime and --numeric-owner set the header"
echo x >f
check 0 "" "" $TAR -cf a.tar --owner=1234 --group=5678 --mode=u+x,go-w,o-r --mtime=@1000000000 --numeric-owner f
check_out 0 "f 1234 5678 0o740 1000000000 '' ''" py "
import tarfile
m = tarfile.open('a.tar').next()
print(m.name, m.uid, m.gid, oct(m.mode), m.mtime, repr(m.uname), repr(m.gname))"

# ---------------------------------------------------------------- numbers

case_begin "times and ids beyond octal: base-256 in kvt, refused in ustar"
echo x >future
touch -d @9999999999 future
echo y >past
touch -d @-1 past
check 0 "" "" $TAR -cf k.tar future past
check 0 "" "" $TAR -cf u.tar --format=oldkvt --owner=2097152 past
check_out 0 "future 9999999999 0
past -1 0
past -1 2097152" py "
import tarfile
for a in ('k.tar', 'u.tar'):
    for m in tarfile.open(a): print(m.name, m.mtime, m.uid)"
check 2 "" "tar: value 9999999999 out of time_t range 0..8589934591
tar: value -1 out of time_t range 0..8589934591
tar: Exiting with failure status due to previous errors" $TAR -cf s.tar --format=ustar future past
check_out 0 "" blocks s.tar
check 2 "" "tar: value 2097152 out of uid_t range 0..2097151
tar: Exiting with failure status due to previous errors" $TAR -cf s.tar --format=ustar --owner=2097152 past

# ---------------------------------------------------------------- long names

N99=$(printf 'n%.0s' {1..99})
N100=n$N99
N120=$(printf 'c%.0s' {1..120})
P150=$(printf 'p%.0s' {1..150})
Q100=$(printf 'q%.0s' {1..100})

case_begin "a name of exactly 100 bytes fits the field, except in oldkvt"
touch "$N100"
for fmt in kvt ustar oldkvt; do
  check 0 "" "" $TAR -cf $fmt.tar --format=$fmt "$N100"
done
check_out 0 "0 $N100 0" blocks kvt.tar
check_out 0 "0 $N100 0" blocks ustar.tar
check_out 0 "L ././@LongLink 101
0 $N99 0" blocks oldkvt.tar
check_out 0 "$N100" py "import tarfile; print(tarfile.open('oldkvt.tar').next().name)"

case_begin "long names: the kvt records and the ustar prefix split"
mkdir "$P150"
touch "$P150/$Q100" "$P150/${Q100}xxxxxx" "$N120"
ln -s "$N120" "$N100.lnk"
check 0 "" "" $TAR -cf k.tar "$P150/$Q100" "$N100.lnk"
check_out 0 "L ././@LongLink 252
0 $(echo "$P150/$Q100" | cut -c1-100) 0
K ././@LongLink 121
L ././@LongLink 105
2 $(echo "$N100.lnk" | cut -c1-100) 0" blocks k.tar
check_out 0 "$P150/$Q100 
$N100.lnk $N120" py "
import tarfile
for m in tarfile.open('k.tar'): print(m.name, m.linkname)"
check 0 "" "" $TAR -cf u.tar --format=ustar "$P150/$Q100"
check_out 0 "0 $P150/$Q100 0" blocks u.tar
check 2 "" "tar: $N120: file name is too long (cannot be split); not dumped
tar: $P150/${Q100}xxxxxx: file name is too long (max 256); not dumped
tar: Exiting with failure status due to previous errors" \
  $TAR -cf u.tar --format=ustar "$N120" "$P150/${Q100}xxxxxx"

# ---------------------------------------------------------------- end of archive

case_begin "the archive ends with zero blocks and whole records"
head -c 9216 /dev/zero | tr '\0' 'z' >f19  # header and data fill 19 blocks
check 0 "" "" $TAR -cf a.tar f19
check_out 0 "20480 zeros from block 19" py "
d = open('a.tar', 'rb').read()
z = next(i for i in range(len(d) // 512) if d[i * 512:] == bytes(len(d) - i * 512))
print(len(d), 'zeros from block', z)"
check 0 "" "" $TAR -cf b.tar -b 3 f19
check_out 0 "10752 zeros from block 19" py "
d = open('b.tar', 'rb').read()
z = next(i for i in range(len(d) // 512) if d[i * 512:] == bytes(len(d) - i * 512))
print(len(d), 'zeros from block', z)"

# ---------------------------------------------------------------- hard links

case_begin "hard links: a link member, the link check and --hard-dereference"
echo data >a
ln a b
check 0 "" "" $TAR -clf both.tar a b
check_out 0 "a 0 5 
b 1 0 a" py "
import tarfile
for m in tarfile.open('both.tar'): print(m.name, m.type.decode(), m.size, m.linkname)"
check 0 "" "tar: Missing links to \`a'." $TAR -clf one.tar a
check 0 "" "" $TAR -cf deref.tar --hard-dereference a b
check_out 0 "a 0 5
b 0 5" py "
import tarfile
for m in tarfile.open('deref.tar'): print(m.name, m.type.decode(), m.size)"

# ---------------------------------------------------------------- errors

case_begin "a missing name is an error, a file vanished below it a warning"
mkdir d
ln -s nowhere d/gone
check 2 "" "tar: nosuch: Cannot stat: No such file or directory
tar: Exiting with failure status due to previous errors" $TAR -cf a.tar nosuch
check 1 "" "tar: d/gone: File removed before we read it" $TAR -chf a.tar d
check 1 "" "" $TAR -cf a.tar --warning=no-file-removed -h d/

case_begin "--ignore-failed-read turns an unreadable file into a warning"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$T_ROOT" .
  echo secret >s
  chmod 000 s
  echo ok >o
  run_nobody() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" "$@"
  }
  check 2 "" "tar: s: Cannot open: Permission denied
tar: Exiting with failure status due to previous errors" run_nobody -cf /tmp/cli_create_$$.tar s o
  check 0 "" "tar: s: Warning: Cannot open: Permission denied" \
    run_nobody -cf /tmp/cli_create_$$.tar --ignore-failed-read s o
  rm -f /tmp/cli_create_$$.tar
else
  echo "SKIP: unreadable files need root to switch to an ordinary user"
fi

case_begin "a file that shrinks while read is padded with zeros"
f=/sys/kernel/address_bits
if [ -r $f ] && [ "$(stat -c %s $f)" -gt "$(wc -c <$f)" ]; then
  ln -s $f sb
  short=$(($(stat -c %s $f) - $(wc -c <$f)))
  check 1 "" "tar: sb: File shrank by $short bytes; padding with zeros" $TAR -chf a.tar sb
  check_out 0 "4096 True" py "
import tarfile
t = tarfile.open('a.tar'); d = t.extractfile(t.next()).read()
print(len(d), d == open('$f', 'rb').read().ljust(4096, b'\0'))"
  check 0 "" "tar: sb: File shrank by $short bytes; padding with zeros" $TAR -chf a.tar --ignore-failed-read sb
else
  echo "SKIP: no file whose reported size exceeds its contents"
fi

case_begin "a file that grows or shrinks while read keeps the size it had"
# The checkpoint action runs before each record is written: after the
# first 9728 bytes of the file are in the buffer.
head -c 30000 /dev/zero | tr '\0' a >f
cp f orig
data() {
  py "
import tarfile
t = tarfile.open('$1'); m = t.next(); d = t.extractfile(m).read(); o = open('orig', 'rb').read()
print(m.size, d[:9728] == o[:9728], d[9728:$2] == o[9728:$2], d[$2:] == bytes(len(d) - $2))"
}
check 1 "" "tar: f: file changed as we read it" \
  $TAR -cf a.tar --checkpoint=1 --checkpoint-action='exec=sh -c "echo more >>f"' f
check_out 0 "30000 True True True" data a.tar 30000
cp orig f
check 1 "" "tar: f: File shrank by 20272 bytes; padding with zeros" \
  $TAR -cf a.tar --checkpoint=1 --checkpoint-action='exec=truncate -s 100 f' f
check_out 0 "30000 True True True" data a.tar 9728
cp orig f
check 1 "" "tar: f: File shrank by 1 byte; padding with zeros" \
  $TAR -cf a.tar --checkpoint=1 --checkpoint-action='exec=truncate -s 29999 f' f
check_out 0 "30000 True True True" data a.tar 29999
cp orig f
check 0 "" "tar: f: File shrank by 1 byte; padding with zeros" \
  $TAR -cf a.tar --ignore-failed-read --checkpoint=1 --checkpoint-action='exec=truncate -s 29999 f' f

case_begin "the archive itself, sockets: skipped with warnings, status 0"
mkdir d
echo x >d/f
python3 -c "import socket; socket.socket(socket.AF_UNIX).bind('d/sock')"
check 0 "" "tar: d/a.tar: file is the archive; not dumped
tar: d/sock: socket ignored" sort_err $TAR -cf d/a.tar d
check_out 0 "d
d/f" verify d/a.tar

# ---------------------------------------------------------------- exclusion tags

case_begin "exclusion tags and cache directories"
mkdir -p top/tagged/in top/cache top/fake top/plain
touch top/tagged/T top/tagged/in/x top/plain/p
printf 'Signature: 8a477f597d28d172789f06886806bc55\n' >top/cache/CACHEDIR.TAG
touch top/cache/junk
printf 'Signature: not a cache\n' >top/fake/CACHEDIR.TAG
list() { py "import tarfile; print('\n'.join(sorted(m.name for m in tarfile.open('a.tar'))))"; }
C="top/cache
top/cache/CACHEDIR.TAG"
F="top/fake
top/fake/CACHEDIR.TAG
top/plain
top/plain/p"
check 0 "" "" $TAR -cf a.tar --exclude-tag=T top
check_out 0 "top
$C
top/cache/junk
$F
top/tagged
top/tagged/T" list
check 0 "" "" $TAR -cf a.tar --exclude-tag-under=T top
check_out 0 "top
$C
top/cache/junk
$F
top/tagged" list
check 0 "" "" $TAR -cf a.tar --exclude-tag-all=T top
check_out 0 "top
$C
top/cache/junk
$F" list
check 0 "" "" $TAR -cf a.tar --exclude-caches top
check_out 0 "top
$C
$F
top/tagged
top/tagged/T
top/tagged/in
top/tagged/in/x" list
check 0 "" "" $TAR -cf a.tar --exclude-caches-all top
check_out 0 "top
$F
top/tagged
top/tagged/T
top/tagged/in
top/tagged/in/x" list
check 0 "" "" $TAR -cf a.tar --exclude-tag=CACHEDIR.TAG top/fake
check_out 0 "top/fake
top/fake/CACHEDIR.TAG" list
check 0 "top/cache/
top/cache/CACHEDIR.TAG" "tar: top/cache/: contains a cache directory tag \`CACHEDIR.TAG'; contents not dumped" \
  $TAR -cvf a.tar --exclude-caches top/cache

# ---------------------------------------------------------------- removal, times

case_begin "--remove-files removes what was archived, directories last"
mkdir -p r/s
echo 1 >r/one
echo 2 >r/s/two
check 0 "" "" $TAR -cf a.tar --remove-files r
assert "the tree is gone" test ! -e r
check_out 0 "r
r/one
r/s
r/s/two" py "import tarfile; print('\n'.join(sorted(m.name for m in tarfile.open('a.tar'))))"

case_begin "--remove-files keeps a file whose member was refused, and its directory"
mkdir r
echo 1 >r/ok
ln -s "$L150" r/long
check 2 "" "tar: $(cd r && pwd -P): Cannot rmdir: Directory not empty
tar: Exiting with failure status due to previous errors
tar: $L150: link name is too long; not dumped" sort_err $TAR -cf a.tar --format=ustar --remove-files r
assert "the refused member stays" test -L r/long
assert "the archived file is gone" test ! -e r/ok

case_begin "--remove-files removes nothing when the archive cannot be closed"
echo 1 >f
: >a.tar
if strace -o /dev/null -P /dev/null -e trace=close -e inject=close:error=EIO true 2>/dev/null; then
  # A traced process cannot be stopped for the leak check: none under strace.
  check 2 "" "tar: a.tar: Cannot close: Input/output error
tar: Archive not completed; the files not yet removed were kept
tar: Exiting with failure status due to previous errors" \
    env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P "$PWD/a.tar" -e trace=close -e inject=close:error=EIO \
    bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" -cf a.tar --remove-files f
  assert "the file stays" test -f f
else
  echo "SKIP: strace cannot inject a failing close here"
fi

case_begin "--atime-preserve puts the access time back"
echo data >f
touch -a -d @1000000000 f
check 0 "" "" $TAR -cf a.tar --atime-preserve f
check_out 0 "1000000000" stat -c %X f
touch -a -d @1000000000 f
check 0 "" "" $TAR -cf a.tar --atime-preserve=system f
check_out 0 "1000000000" stat -c %X f
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # Only a file's owner may open it without updating its access time.
  chmod 755 "$T_ROOT" .
  check 0 "" "" setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c \
    'exec -a tar "$0" "$@"' "$TAR_BIN" -cf /tmp/cli_create_$$.tar --atime-preserve=system f
  check_out 0 "f" $TAR -tf /tmp/cli_create_$$.tar
  rm -f /tmp/cli_create_$$.tar
else
  echo "SKIP: a file owned by someone else needs root to switch users"
fi

case_begin "--one-file-system: a mount point below a named directory is a member, not entered"
mkdir -p top/m top/sub
echo a >top/sub/f
# ofs_tar ARGS...: the archiver in a private mount namespace where top/m
# is a tmpfs holding a file and a directory; its standard output dropped.
ofs_tar() {
  unshare -m bash -c 'mount -t tmpfs none top/m && echo x >top/m/inside && mkdir top/m/deeper &&
    exec -a tar "$0" "$@" >/dev/null' "$TAR_BIN" "$@"
}
if unshare -m mount -t tmpfs none top/m 2>/dev/null; then
  members() { py "import tarfile; print(' '.join(sorted(m.name for m in tarfile.open('a.tar'))))"; }
  check 0 "" "" ofs_tar -cf a.tar --one-file-system top
  check_out 0 "top top/m top/sub top/sub/f" members
  check 0 "" "tar: top/m/: file is on a different filesystem; not dumped" \
    ofs_tar -cvf a.tar --one-file-system top
  check 0 "" "" ofs_tar -cf a.tar --one-file-system top/m
  check_out 0 "top/m top/m/deeper top/m/inside" members
  check 0 "" "" ofs_tar -cf a.tar top
  check_out 0 "top top/m top/m/deeper top/m/inside top/sub top/sub/f" members
else
  echo "SKIP: no private mount namespace for a second file system"
fi

case_begin "the null device: headers only, nothing read"
mkdir d
head -c 100000 /dev/zero >d/big
check 0 "" "" $TAR -cf /dev/null d
if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
  strace -f -e trace=openat -o trace "$TAR_BIN" -cf /dev/null d
  check_out 1 "0" grep -c 'd/big' trace
else
  echo "SKIP: strace is not usable here"
fi

case_begin "--label: a volume header first, or a record of the posix global header"
echo x >f
check_out 0 "My Label
f" $TAR -cvf a.tar -V 'My Label' f
check_out 0 "My Label V
f 0" py "
import tarfile
for m in tarfile.open('a.tar'): print(m.name, m.type.decode())"
check 0 "" "" $TAR -cf b.tar --format=posix -V 'My Label' f
check_out 0 "{'KVT.volume.label': 'My Label'} ['f']" py "
import tarfile
t = tarfile.open('b.tar'); print(t.pax_headers, [m.name for m in t])"

# ---------------------------------------------------------------- backups

case_begin "--backup renames the old archive: numbered, existing, simple, suffix"
echo x >f
$TAR -cf a.tar f
check 0 "" "" $TAR -cf a.tar --backup=numbered f
check 0 "" "" $TAR -cf a.tar --backup=numbered f
assert "a.tar.~1~ and a.tar.~2~" test -f a.tar.~1~ -a -f a.tar.~2~
check 0 "" "" $TAR -cf a.tar --backup f  # existing: numbered ones exist
assert "a.tar.~3~" test -f a.tar.~3~
$TAR -cf b.tar f
check 0 "" "" $TAR -cf b.tar --backup f
assert "b.tar~ when no numbered backup exists" test -f b.tar~
check 0 "" "" with_env SIMPLE_BACKUP_SUFFIX=.old $TAR -cf b.tar --backup=simple f
assert "SIMPLE_BACKUP_SUFFIX" test -f b.tar.old
check 0 "" "" $TAR -cf b.tar --suffix=.bak f
assert "--suffix" test -f b.tar.bak
check 0 "" "" with_env VERSION_CONTROL=t $TAR -cf b.tar --backup f
assert "VERSION_CONTROL=t numbers" test -f b.tar.~1~
check 0 "Renaming \`b.tar' to \`b.tar.~2~'
f" "" $TAR -cvf b.tar --backup=t f
check 2 "" "tar: invalid argument \`bogus' for \`\$VERSION_CONTROL'
Valid arguments are:
  - \`none', \`off'
  - \`simple', \`never'
  - \`existing', \`nil'
  - \`numbered', \`t'" with_env VERSION_CONTROL=bogus $TAR -cf b.tar --backup f

case_begin "--backup that cannot rename the old archive leaves it untouched"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$T_ROOT" .
  echo x >f
  $TAR -cf a.tar f
  chmod 666 a.tar  # writable, but its directory is not
  echo new >g
  check 2 "" "tar: a.tar: Cannot rename to \`a.tar~': Permission denied
tar: Error is not recoverable: exiting now" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" \
    -cf a.tar --backup g
  check_out 0 "f" $TAR -tf a.tar
  # The same through a compressor, which opens the archive itself, and
  # for a later volume of a multi-volume archive.
  $TAR -czf a.tgz f
  chmod 666 a.tgz
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$TAR_BIN" -czf a.tgz --backup g 2>/dev/null
  check_out 0 "f" $TAR -tzf a.tgz
  mkdir w && chmod 777 w
  head -c 30000 /dev/urandom >big
  cp a.tar v2 && chmod 666 v2
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$TAR_BIN" -cM -L 20 -f w/v1 -f v2 --backup big 2>/dev/null
  check_out 0 "f" $TAR -tf v2
else
  echo "SKIP: an unwritable directory needs root to switch to an ordinary user"
fi

case_begin "a tree deeper than the directories held open: every member, no descriptor left to children"
p=t
mkdir t
for i in $(seq 1 70); do
  p=$p/d
  mkdir $p
  echo $i >$p/f
  ln -s f $p/l
  : >$p/e
done
$TAR -cf a.tar --sort=name t
check_out 0 "281" sh -c "$TAR_BIN -tf a.tar | wc -l"
mkdir x
check_out 0 "" $TAR -xf a.tar -C x
assert "the deep tree round-trips" diff -r t x/t
check_out 0 "70" sh -c "$TAR_BIN -tvf a.tar | grep -c -- '/l -> f\$'"
# A command run at a checkpoint sees none of the directories being read.
# (ls may see the shell's own pipe close under it: its complaint is noise.)
check_out 0 "" sh -c "$TAR_BIN -b1 -cf b.tar --checkpoint=50 --checkpoint-action='exec=ls -l /proc/\$\$/fd 2>/dev/null | grep \"/t/d\\$\"' t"

case_begin "a write failure part-way: the totals count the records that reached the archive"
# 301 KiB: in the first batch of records; 2001 KiB: where large member data
# goes straight from the file to the archive.
head -c 3000000 /dev/urandom >big
while read -r limit bytes human; do
  check 2 "" "Total bytes written: $bytes ($human, ?/s)
tar: a.tar: Wrote only 1024 of 10240 bytes: File too large
tar: Error is not recoverable: exiting now" bash -c "trap '' XFSZ; ulimit -f $limit; exec -a tar $TAR_BIN --totals -cf a.tar big"
  assert "the archive holds what the totals count and a piece" test "$(stat -c %s a.tar)" = $((bytes + 1024))
done <<'EOF'
301 307200 300KiB
2001 2048000 2.0MiB
EOF

case_begin "standard output opened to append takes large member data as any file"
head -c 3000000 /dev/urandom >big
echo x >small
$TAR -cf plain.tar small big
echo -n >appended.tar
check_out 0 "" sh -c "$TAR_BIN -cf - small big >>appended.tar"
assert "the same bytes" cmp plain.tar appended.tar

finish
