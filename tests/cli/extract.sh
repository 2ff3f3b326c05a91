#!/bin/bash
# Extracting members: round trips of every member kind and format, the
# old-files policies, name rewriting, output to standard output or a
# command, backups, and hostile archives.
source "$(dirname "$0")/lib.sh"

ROOT=0
[ "$(id -u)" = 0 ] && ROOT=1
[ $ROOT = 1 ] || echo "not root: owners and devices are not checked"

# manifest DIR: one sorted line per entry below DIR with type, mode, owner
# (as root), size, modification time, contents, link target, device
# numbers and hard-link group.
cat >"$T_ROOT/manifest.py" <<'EOF'
import hashlib, os, stat, sys
root, owners = sys.argv[1], sys.argv[2] == "1"
ents, inode = [], {}
for dp, dns, fns in os.walk(root):
    for n in dns + fns:
        p = os.path.join(dp, n)
        st = os.lstat(p)
        ents.append((os.path.relpath(p, root), st))
        if stat.S_ISREG(st.st_mode) and st.st_nlink > 1:
            inode.setdefault((st.st_dev, st.st_ino), []).append(os.path.relpath(p, root))
for rel, st in sorted(ents):
    m = st.st_mode
    own = " %d:%d" % (st.st_uid, st.st_gid) if owners else ""
    if stat.S_ISLNK(m):
        print("%s l%s -> %s" % (rel, own, os.readlink(os.path.join(root, rel))))
        continue
    kind = "d" if stat.S_ISDIR(m) else "f" if stat.S_ISREG(m) else "p" if stat.S_ISFIFO(m) \
        else "c" if stat.S_ISCHR(m) else "b" if stat.S_ISBLK(m) else "?"
    extra = ""
    if kind == "f":
        with open(os.path.join(root, rel), "rb") as f:
            extra = " %d %s" % (st.st_size, hashlib.sha1(f.read()).hexdigest()[:10])
        names = inode.get((st.st_dev, st.st_ino))
        if names:
            extra += " group=" + min(names)
    elif kind in "cb":
        extra = " %d,%d" % (os.major(st.st_rdev), os.minor(st.st_rdev))
    print("%s %s %04o%s %d%s" % (rel, kind, m & 0o7777, own, st.st_mtime, extra))
EOF
manifest() { python3 "$T_ROOT/manifest.py" "$1" $ROOT; }

# make_tree DIR FULL: a tree of every member kind with fixed modes and
# times; FULL adds FIFOs, devices (as root), owners (as root) and a long name.
cat >"$T_ROOT/tree.py" <<'EOF'
import os, sys
d, full, root = sys.argv[1], sys.argv[2] == "1", os.geteuid() == 0
T = 1262347200  # 2010-01-01 12:00:00
def put(p, data, mode):
    with open(os.path.join(d, p), "wb") as f:
        f.write(data)
    os.chmod(os.path.join(d, p), mode)
os.makedirs(os.path.join(d, "top/sub/deep"))
put("top/f", b"hello\n", 0o640)
put("top/exe", bytes(range(256)) * 117, 0o755)  # crosses record boundaries
put("top/empty", b"", 0o600)
put("top/sub/deep/g", b"deep\n", 0o644)
os.link(os.path.join(d, "top/f"), os.path.join(d, "top/hard"))
os.symlink("f", os.path.join(d, "top/sym"))
os.symlink("sub/deep", os.path.join(d, "top/dirsym"))
os.mkdir(os.path.join(d, "top/ro"))
put("top/ro/a", b"a\n", 0o444)
put("top/ro/b", b"b\n", 0o644)
os.chmod(os.path.join(d, "top/ro"), 0o555)
os.chmod(os.path.join(d, "top/sub"), 0o750)
if full:
    os.mkfifo(os.path.join(d, "top/fifo"), 0o640)
    long = "top/" + "n" * 60 + "/" + "m" * 70
    os.makedirs(os.path.join(d, os.path.dirname(long)))
    put(long, b"long\n", 0o644)
    if root:
        os.mknod(os.path.join(d, "top/chr"), 0o620 | 0o020000, os.makedev(1, 3))
        os.mknod(os.path.join(d, "top/blk"), 0o660 | 0o060000, os.makedev(7, 0))
        put("top/owned", b"o\n", 0o644)
        os.chown(os.path.join(d, "top/owned"), 1234, 5678)
        put("top/suid", b"s\n", 0o4755)
        os.chown(os.path.join(d, "top/sub"), 0, 4321)
        os.lchown(os.path.join(d, "top/sym"), 1234, 5678)
for dp, dns, fns in sorted(os.walk(d, topdown=False)):
    for n in fns + dns:
        os.utime(os.path.join(dp, n), (T, T), follow_symlinks=False)
os.utime(d, (T, T))
EOF
make_tree() { python3 "$T_ROOT/tree.py" "$@"; }

# pyarchive ARCHIVE FORMAT DIR: tarfile writes DIR's contents.
pyarchive() {
  py "
import os, tarfile
fmt = {'ustar': tarfile.USTAR_FORMAT, 'gnu': tarfile.GNU_FORMAT, 'pax': tarfile.PAX_FORMAT}['$2']
with tarfile.open('$1', 'w', format=fmt) as t:
    os.chdir('$3')
    t.add('top')
"
}

# ------------------------------------------------------------ round trips

for fmt in ustar gnu pax; do
  case_begin "a tarfile $fmt archive extracts to the same tree"
  make_tree src 1 && pyarchive a.tar $fmt src && mkdir out
  check 0 "" "" $TAR -xf a.tar -C out
  assert "tree is the same" diff <(manifest src) <(manifest out)
  assert "hard links share one inode" test out/top/f -ef out/top/hard
done

for fmt in v7 ustar posix oldkvt kvt; do
  case_begin "a $fmt archive of this program extracts to the same tree"
  full=1
  [ $fmt = v7 ] && full=0
  make_tree src $full && mkdir out
  (cd src && $TAR -cf ../a.tar --format=$fmt top)
  check 0 "" "" $TAR -xf a.tar -C out
  if [ $fmt = v7 ]; then
    # v7 stores numeric owners only, so compare without them.
    assert "tree is the same" diff <(python3 "$T_ROOT/manifest.py" src 0) \
      <(python3 "$T_ROOT/manifest.py" out 0)
  else
    assert "tree is the same" diff <(manifest src) <(manifest out)
  fi
  assert "hard links share one inode" test out/top/f -ef out/top/hard
done

case_begin "a read-only directory extracts completely and gets its mode at the end"
make_tree src 0 && pyarchive a.tar ustar src && mkdir out
check 0 "" "" $TAR -xf a.tar -C out
assert "contents" test "$(cat out/top/ro/a out/top/ro/b)" = "$(printf 'a\nb')"
assert "mode 0555" test "$(stat -c %a out/top/ro)" = 555

case_begin "intermediate directories are made and reported with two -v"
py "
import io, tarfile
with tarfile.open('a.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    i = tarfile.TarInfo('a/b/c'); i.size = 5; i.mtime = 1262347200; i.uname = i.gname = 'root'
    t.addfile(i, io.BytesIO(b'data\n'))
"
check_out 0 "-rw-r--r-- root/root         5 2010-01-01 12:00 a/b/c
drwxr-xr-x                  Creating directory: a
drwxr-xr-x                  Creating directory: a/b" $TAR -xvvf a.tar
assert "file" test "$(cat a/b/c)" = data
assert "owner may write and search" test "$(stat -c %a a a/b)" = "755
755"

case_begin "contiguous and unknown types extract as files; labels are ignored; continued members fail"
py "
import io, tarfile
with tarfile.open('a.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, kind, data in [('c1', b'7', b'one'), ('c2', b'7', b'two'), ('z', b'Z', b'zed'),
                             ('label', b'V', b''), ('m', b'M', b'x' * 700), ('after', b'0', b'ok')]:
        i = tarfile.TarInfo(name); i.type = kind; i.size = len(data); i.mtime = 1262347200
        t.addfile(i, io.BytesIO(data))
"
check 2 "" "tar: Extracting contiguous files as regular files
tar: z: Unknown file type \`Z', extracted as normal file
tar: m: Cannot extract -- file is continued from another volume
tar: Exiting with failure status due to previous errors" $TAR -xf a.tar
assert "files" test "$(cat c1 c2 z after)" = onetwozedok
assert "no label, no continued member" test ! -e label -a ! -e m

# ------------------------------------------------------------ old files

# mkarchive ARCHIVE NAME:TYPE:DATA[:MTIME]...: a ustar archive; TYPE is f
# (regular), d, l (symlink to DATA), h (hard link to DATA), p (FIFO).
mkarchive() {
  local a=$1
  shift
  py "
import io, sys, tarfile
with tarfile.open('$a', 'w', format=tarfile.USTAR_FORMAT) as t:
    for spec in sys.argv[1:]:
        name, kind, data, *rest = spec.split(':')
        i = tarfile.TarInfo(name)
        i.mtime = int(rest[0]) if rest else 1262347200
        i.mode = 0o755 if kind == 'd' else 0o644
        i.type = {'f': tarfile.REGTYPE, 'd': tarfile.DIRTYPE, 'l': tarfile.SYMTYPE,
                  'h': tarfile.LNKTYPE, 'p': tarfile.FIFOTYPE}[kind]
        body = None
        if kind in 'lh':
            i.linkname = data
        elif kind == 'f':
            i.size = len(data); body = io.BytesIO(data.encode())
        t.addfile(i, body)
" "$@"
}

# existing: a file, a directory with a file, a symlink, a FIFO.
make_existing() {
  echo old >f && mkdir d && echo keep >d/k && ln -s f l && mkfifo p && echo victim >victim
}

case_begin "a directory member met as an intermediate directory gets its own status"
py "
import tarfile
with tarfile.open('a.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    i = tarfile.TarInfo('x/y/.'); i.type = tarfile.DIRTYPE; i.mode = 0o700; i.mtime = 1000000000
    t.addfile(i)
"
check_out 0 "" $TAR -xf a.tar
assert "x/y has the member's status" test "$(stat -c '%a %Y' x/y)" = "700 1000000000"
assert "x is intermediate" test "$(stat -c '%a' x)" = 755

case_begin "directory status is applied in the -C directory the member went to"
mkarchive a.tar x:d::1000000000 x/f:f:1 y:d::1000000000 y/f:f:2
mkdir d1 d2
check_out 0 "" $TAR -xf a.tar -C d1 x -C "$PWD/d2" y
assert "both directories dated" test "$(stat -c '%n %Y' d1/x d2/y)" = "d1/x 1000000000
d2/y 1000000000"

# dirstatus ARCHIVE DIR: each directory member whose mode or time on disk
# under DIR differs from the archive (the last member of a name counts).
cat >"$T_ROOT/dirstatus.py" <<'EOF'
import os, sys, tarfile
want = {}
for m in tarfile.open(sys.argv[1]):
    if m.isdir():
        want[os.path.normpath(m.name)] = (m.mode & 0o7777, m.mtime)
for name, (mode, mtime) in sorted(want.items()):
    st = os.lstat(os.path.join(sys.argv[2], name))
    got = (st.st_mode & 0o7777, int(st.st_mtime))
    if got != (mode, mtime):
        print("%s: want %04o %d, got %04o %d" % (name, mode, mtime, got[0], got[1]))
EOF
dirstatus() { python3 "$T_ROOT/dirstatus.py" "$@"; }

case_begin "directories keep their archived status when later members come back into them"
# Shapes of real archives: members out of depth-first order (a later
# member enters a directory already left), Debian packages with links at
# the end, npm packages with directory members after their contents, and
# a directory met twice, also under other spellings of its name (the later
# member wins).
T=1000000000
while IFS= read -r shape; do
  rm -rf out a.tar && mkdir out
  # shellcheck disable=SC2086
  mkarchive a.tar $shape
  check_out 0 "" $TAR -xf a.tar -C out
  check_out 0 "" dirstatus a.tar out
  check_out 0 "" $TAR -df a.tar -C out
done <<EOF
d:d::$T d/f:f:x:$T e:d::$T d/g:f:y:$T
./:d::$((T + 1)) ./usr/:d::$((T + 2)) ./usr/bin/:d::$((T + 3)) ./usr/bin/prog:f:p:$T ./usr/share/:d::$((T + 4)) ./usr/share/doc/:d::$((T + 5)) ./usr/share/doc/pkg/:d::$((T + 6)) ./usr/share/doc/pkg/copyright:f:c:$T ./usr/bin/alias:l:prog:$T ./usr/share/doc/pkg/NEWS:h:./usr/share/doc/pkg/copyright:$T
package/lib/a.js:f:a:$T package/:d::$((T + 1)) package/lib/:d::$((T + 2)) package/b.js:f:b:$T package/lib/c.js:f:c:$T
d:d::$T d/f:f:x:$T d:d::$((T + 7)) d/g:f:y:$T e:d::$T
./d/:d::$T d/f:f:x:$T d/:d::$((T + 8)) ./d/g:f:y:$T e:d::$T
d/:d::$T ./d/f:f:x:$T ./d/./:d::$((T + 9)) e:d::$T
d//e/:d::$T d/e/f:f:x:$T ./d/./e//:d::$((T + 10)) d/e/g:f:y:$T e:d::$T
ab:d::$T abc:d::$((T + 1)) ab/c:d::$((T + 2)) ab/c/f:f:x:$T abc/:d::$((T + 3)) abc/g:f:y:$T ab/h:f:z:$T
EOF
# A link made at the end (its target climbs with ..) goes into a directory
# left long before; the directory still gets its time after it.
mkarchive a.tar top:d::$T top/sub:d::$((T + 1)) top/sub/l:l:../f:$T top/f:f:x:$T other:d::$((T + 2)) top/sub/g:f:y:$T
mkdir out2
check_out 0 "" $TAR -xf a.tar -C out2
check_out 0 "" dirstatus a.tar out2
check_out 0 "../f" readlink out2/top/sub/l

case_begin "thousands of directories, some waiting for links, are met again and keep their status"
py "
import tarfile
T = 1000000000
def member(t, name, kind, mtime, target=''):
    i = tarfile.TarInfo(name); i.mtime = mtime; i.mode = 0o750 if kind == tarfile.DIRTYPE else 0o644
    i.type = kind; i.linkname = target
    t.addfile(i)
with tarfile.open('a.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    for p in range(20):
        member(t, 'p%d/' % p, tarfile.DIRTYPE, T + p)
        for q in range(150):
            member(t, 'p%d/q%d/' % (p, q), tarfile.DIRTYPE, T + 1000 + p * 150 + q)
            if q % 50 == 7:
                member(t, 'p%d/q%d/up' % (p, q), tarfile.SYMTYPE, T, '../q0')
    # Back into early directories, under other spellings, after all the others.
    member(t, 'p0/q1/f', tarfile.REGTYPE, T)
    member(t, './p1//q2/./', tarfile.DIRTYPE, T + 99999)
    member(t, 'p2/q7/g', tarfile.REGTYPE, T)
    for p in range(20):
        member(t, 'p%d/./q3' % p, tarfile.DIRTYPE, T + 90000 + p)
"
mkdir out
check_out 0 "" $TAR -xf a.tar -C out
check_out 0 "" dirstatus a.tar out
check_out 0 "" $TAR -df a.tar -C out
assert "links made at the end" test "$(readlink out/p19/q107/up)" = ../q0 -a -f out/p0/q1/f

case_begin "the same directory name under two -C directories has two entries"
py "
import tarfile
with tarfile.open('a.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    for name, mtime in [('a/', 1000000000), ('a/b/', 1000000100)]:
        i = tarfile.TarInfo(name); i.type = tarfile.DIRTYPE; i.mode = 0o700; i.mtime = mtime
        t.addfile(i)
"
mkdir d1 d2
# a/ goes to d2; a/b/ to d1, where a is made as an intermediate directory.
check_out 0 "" $TAR -xf a.tar -C d1 a/b -C "$PWD/d2" a
assert "each directory's own status" test "$(stat -c '%n %a %Y' d2/a d1/a/b)" = "d2/a 700 1000000000
d1/a/b 700 1000000100"
assert "the intermediate one is not dated" test "$(stat -c '%a' d1/a)" = 755 -a "$(stat -c %Y d1/a)" != 1000000000

case_begin "directory names near PATH_MAX keep their status, also when waiting for links"
py "
import tarfile
T = 1000000000
with tarfile.open('a.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    name = ''
    for k in range(15):
        name += ('%02d' % k) * 125 + '/'
        i = tarfile.TarInfo(name); i.type = tarfile.DIRTYPE; i.mode = 0o750; i.mtime = T + k
        t.addfile(i)
    i = tarfile.TarInfo(name + 'up'); i.type = tarfile.SYMTYPE; i.linkname = '../x'; i.mtime = T
    t.addfile(i)
    i = tarfile.TarInfo('00' * 125 + '/'); i.type = tarfile.DIRTYPE; i.mode = 0o700; i.mtime = T + 99
    t.addfile(i)
"
mkdir out
check_out 0 "" $TAR -xf a.tar -C out
check_out 0 "" dirstatus a.tar out

case_begin "a directory replaced by a later member gets none of its delayed status"
mkdir outside && touch -d @1100000000 outside && chmod 751 outside
py "
import tarfile
with tarfile.open('a.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    i = tarfile.TarInfo('w/d'); i.type = tarfile.DIRTYPE; i.mode = 0o700; i.mtime = 1000000000
    t.addfile(i)
    i = tarfile.TarInfo('w/d'); i.type = tarfile.SYMTYPE; i.linkname = '../outside'; i.mtime = 1000000000
    t.addfile(i)
"
mkdir w
# -P makes the link at once; without it the link waits for the end.
for opt in "" -P "-P -U" "-P --overwrite" "-P --recursive-unlink"; do
  rm -rf w/d
  # shellcheck disable=SC2086
  check 0 "" "" $TAR -xf a.tar $opt
  assert "$opt: replaced by the link" test -L w/d
  check_out 0 "751 1100000000" stat -c '%a %Y' outside
done

case_begin "--interactive extracts only what the user accepts"
mkarchive a.tar a:f:1 b:f:2 c:f:3
check_out 0 "extract \`a'?extract \`b'?extract \`c'?" \
  bash -c 'printf "y\nn\nyes\n" | (exec -a tar "$0" -xwf a.tar)' "$TAR_BIN"
assert "a and c only" test -f a -a ! -e b -a -f c

case_begin "-k leaves every existing file untouched and succeeds"
mkarchive a.tar f:f:new d:d: d/k:f:new l:l:victim p:p: x:f:fresh
make_existing
check 0 "" "" $TAR -xkf a.tar
assert "file kept" test "$(cat f)" = old
assert "dir file kept" test "$(cat d/k)" = keep
assert "symlink kept" test "$(readlink l)" = f
assert "fifo kept" test -p p
assert "new file made" test "$(cat x)" = fresh

case_begin "by default existing files are replaced and symbolic links are not followed"
mkarchive a.tar f:f:new l:f:through p:f:notfifo
make_existing
check 0 "" "" $TAR -xf a.tar
assert "file replaced" test "$(cat f)" = new
assert "link replaced by a file" test ! -L l -a "$(cat l)" = through
assert "fifo replaced by a file" test -f p
assert "old link target untouched" test "$(cat victim)" = victim
# A directory member at a symbolic link to a directory replaces the link:
# neither its status nor its contents go through it.
mkarchive b.tar e:d::1000000000 e/n:f:new
mkdir -m 700 outside && ln -s outside e
for opt in "" --overwrite; do
  check 0 "" "" $TAR -xf b.tar $opt
  assert "link replaced by a directory ($opt)" test ! -L e -a -d e -a "$(cat e/n)" = new
  assert "link target untouched ($opt)" test "$(stat -c %a outside)" = 700 -a ! -e outside/n
  rm -rf e && ln -s outside e
done

case_begin "--overwrite rewrites in place: other hard links see the new data"
mkarchive a.tar f:f:new l:f:through p:f:notfifo
make_existing
ln f other && ino=$(stat -c %i f)
check 0 "" "" $TAR -xf a.tar --overwrite
assert "same inode" test "$(stat -c %i f)" = "$ino"
assert "other name sees new data" test "$(cat other)" = new
assert "link replaced, not followed" test ! -L l -a "$(cat l)" = through -a "$(cat f)" = new
assert "fifo replaced, not opened" test -f p -a "$(cat p)" = notfifo

case_begin "a member named like the archive replaces it rather than cutting it mid-read"
mkdir d
echo inner >d/a.tar
head -c 30000 /dev/urandom >d/first
head -c 30000 /dev/urandom >d/last
$TAR -cf a.tar -C d first a.tar last
cp a.tar keep.tar
for opt in "" --overwrite; do
  cp keep.tar a.tar
  check 0 "" "" $TAR -xf a.tar $opt
  assert "last member whole ($opt)" cmp -s d/last last
  assert "member in place of the archive ($opt)" test "$(cat a.tar)" = inner
  rm -f first last
done

case_begin "without --overwrite other hard links keep the old data"
mkarchive a.tar f:f:new
echo old >f && ln f other
check 0 "" "" $TAR -xf a.tar
assert "new data" test "$(cat f)" = new
assert "other keeps old" test "$(cat other)" = old

case_begin "an existing directory gets the archived status unless --no-overwrite-dir"
mkarchive a.tar d:d::1000000000 e:d::1000000000
mkdir -m 700 d e && touch d/keep
check_out 0 "" $TAR -xf a.tar --no-overwrite-dir
assert "non-empty keeps its status, empty is replaced" test "$(stat -c '%a %Y' d e)" = "700 $(stat -c %Y d)
755 1000000000"
check_out 0 "" $TAR -xf a.tar
assert "default: archived status" test "$(stat -c '%a %Y' d)" = "755 1000000000" -a -f d/keep

case_begin "--keep-newer-files replaces older files only"
mkarchive a.tar older:f:new:1400000000 newer:f:new:1000000000 same:f:new:1500000000 fresh:f:new
for f in older newer same; do echo old >$f; done
touch -d @1000000000 older && touch -d @1500000000 newer same
check 0 "" "tar: Current \`newer' is newer or same age
tar: Current \`same' is newer or same age" $TAR -xf a.tar --keep-newer-files --warning=no-timestamp
assert "older replaced" test "$(cat older)" = new -a "$(cat fresh)" = new
assert "newer and same kept" test "$(cat newer same)" = "old
old"

case_begin "odd time stamps are warned about, the file is extracted all the same"
mkarchive a.tar old:f:x:0 future:f:y:4000000000
check 0 "" "tar: old: implausibly old time stamp 1970-01-01 00:00:00" $TAR -xf a.tar old
$TAR -xf a.tar future 2>err
assert "future warning" grep -Eq '^tar: future: time stamp 2096-10-02 07:06:40 is [0-9]+(\.[0-9]*[1-9])? s in the future$' err
assert "times set" test "$(stat -c %Y old future)" = "0
4000000000"
check 0 "" "" $TAR -xf a.tar --warning=no-timestamp

case_begin "-U cannot remove a non-empty directory; --recursive-unlink can"
mkarchive a.tar d:d: d/n:f:new f:f:new
make_existing
check 2 "" "tar: d: Cannot unlink: Directory not empty
tar: Exiting with failure status due to previous errors" $TAR -xUf a.tar
assert "-U: old file still there, new one added" test -f d/k -a -f d/n -a "$(cat f)" = new
rm -rf d && mkdir -p d/deeper && echo keep >d/k && echo x >d/deeper/y
check 0 "" "" $TAR -xf a.tar --recursive-unlink
assert "tree replaced" test ! -e d/k -a ! -e d/deeper -a "$(cat d/n)" = new

case_begin "--recursive-unlink on ./ empties the current directory but keeps it"
mkarchive a.tar ./:d: ./n:f:new
mkdir x && cd x && echo junk >junk && mkdir sub && echo j >sub/j
check 0 "" "" $TAR -xf ../a.tar --recursive-unlink
assert "only the archive's files" test "$(ls -A)" = n

case_begin "--touch sets no times"
mkarchive a.tar f:f:new:1000000000 d:d::1000000000
check 0 "" "" $TAR -xf a.tar --touch
assert "file mtime is now" test "$(stat -c %Y f)" -gt 1600000000
assert "dir mtime is now" test "$(stat -c %Y d)" -gt 1600000000

case_begin "--strip-components and --transform rewrite names"
mkarchive a.tar top:d: top/a:d: top/a/f:f:x top/b:f:y
mkdir s t
check 0 "" "" $TAR -xf a.tar -C s --strip-components=1
assert "stripped" test "$(cd s && find . | sort | tr '\n' ' ')" = ". ./a ./a/f ./b "
check 0 "" "" $TAR -xf a.tar -C t --transform 's,^top,new,'
assert "transformed" test "$(cd t && find . | sort | tr '\n' ' ')" = ". ./new ./new/a ./new/a/f ./new/b "

case_begin "-O writes regular members to standard output and nothing to disk"
mkarchive a.tar d:d: d/a:f:one d/l:l:a d/b:f:two
check_out 0 "onetwo" $TAR -xOf a.tar
assert "nothing created" test "$(ls)" = a.tar

case_begin "--to-command runs once per regular member with its environment"
mkarchive a.tar d:d: d/a:f:one d/l:l:a d/b:f:two
check_out 0 "d/a 3 one
d/b 3 two" $TAR -xf a.tar --to-command='echo "$TAR_FILENAME $TAR_SIZE $(cat)"'
assert "nothing created" test "$(ls)" = a.tar

case_begin "--backup keeps the replaced file"
mkarchive a.tar f:f:new d:d:
echo old >f && mkdir d
check_out 0 "f
Renaming \`f' to \`f~'
d/" $TAR -xvf a.tar --backup=simple
assert "backup" test "$(cat f~)" = old -a "$(cat f)" = new
check 0 "" "" $TAR -xf a.tar --backup=numbered
check 0 "" "" $TAR -xf a.tar --backup=numbered
assert "numbered backups" test -f f.~1~ -a -f f.~2~ -a ! -e d~

case_begin "--backup is undone when the member cannot be extracted"
mkarchive a.tar x:h:missing
echo old >x
check 2 "x
Renaming \`x' to \`x~'
Renaming \`x~' back to \`x'" "tar: x: Cannot hard link to \`missing': No such file or directory
tar: Exiting with failure status due to previous errors" $TAR -xvf a.tar --backup
assert "old file back in place" test "$(cat x)" = old -a ! -e x~

# ------------------------------------------------------------ hostile archives

# Every case extracts into x/ next to outside/, which must stay untouched.
hostile() {
  mkdir x outside && echo secret >outside/secret
  py "
import io, sys, tarfile
with tarfile.open('a.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for spec in sys.argv[1:]:
        name, kind, data = spec.split('|')
        i = tarfile.TarInfo(name); i.mtime = 1262347200
        if kind == 'f':
            i.size = len(data); t.addfile(i, io.BytesIO(data.encode()))
        else:
            i.type = tarfile.SYMTYPE if kind == 'l' else tarfile.LNKTYPE
            i.linkname = data; t.addfile(i)
" "$@"
}
untouched() {
  assert "outside untouched" test "$(ls outside)" = secret -a "$(cat outside/secret)" = secret
}
case_begin "hostile: ../ and absolute member names stay inside"
hostile "../outside/secret|f|pwned" "$PWD/outside/evil|f|pwned"
check 0 "" "tar: Removing leading \`../' from member names
tar: Removing leading \`/' from member names" $TAR -xf a.tar -C x
untouched
assert "extracted inside" test -f x/outside/secret -a -f "x${PWD}/outside/evil"

case_begin "hostile: a symlink to an absolute or .. target, then a file through it"
hostile "l|l|$PWD/outside" "l/pwned|f|x" "m|l|../outside" "m/pwned|f|x" "n|l|a/../../../outside" \
  "n/pwned|f|x"
check 2 "" "tar: l/pwned: Cannot open: Not a directory
tar: m/pwned: Cannot open: Not a directory
tar: n/pwned: Cannot open: Not a directory
tar: Exiting with failure status due to previous errors" $TAR -xf a.tar -C x
untouched
assert "links made at the end" test "$(readlink x/l)" = "$PWD/outside" -a \
  "$(readlink x/m)" = ../outside -a "$(readlink x/n)" = a/../../../outside

case_begin "hostile: a chain of relative links cannot climb out"
hostile "d/up|l|.." "d/up2|l|up/.." "c|l|d/up" "c/pwned|f|x" "e|l|d/up2" "e/outside/pwned|f|x"
check 2 "" "tar: c/pwned: Cannot open: Not a directory
tar: e/outside/pwned: Cannot open: Not a directory
tar: Exiting with failure status due to previous errors" $TAR -xf a.tar -C x
untouched

case_begin "hostile: hard links to absolute paths or through placeholders"
hostile "h1|h|$PWD/outside/secret" "l|l|$PWD/outside" "h2|h|l/secret"
rel=${PWD#/}
check 2 "" "tar: Removing leading \`/' from hard link targets
tar: h1: Cannot hard link to \`$rel/outside/secret': No such file or directory
tar: h2: Cannot hard link to \`l/secret': Not a directory
tar: Exiting with failure status due to previous errors" $TAR -xf a.tar -C x
untouched
assert "no hard links made" test ! -e x/h1 -a ! -e x/h2

case_begin "hostile: a hard link to a placeholder, then a file of the placeholder's name"
for opt in "" --overwrite; do
  rm -rf x outside
  hostile "l|l|$PWD/outside/secret" "h|h|l" "l|f|data" "h2|h|l"
  check 0 "" "" $TAR -xf a.tar -C x $opt
  untouched
  assert "the file stays a file ($opt)" test ! -L x/l -a "$(cat x/l)" = data
  assert "the later link is to the file ($opt)" test x/h2 -ef x/l
  assert "the earlier link becomes the symlink ($opt)" test "$(readlink x/h)" = "$PWD/outside/secret"
done

case_begin "a placeholder replaced by a later member cancels its link"
hostile "l|l|../outside" "l|f|real"
check 0 "" "" $TAR -xf a.tar -C x
assert "file stays" test ! -L x/l -a "$(cat x/l)" = real

case_begin "a hard link to a placeholder becomes a hard link to the final symbolic link"
hostile "l|l|../outside/secret" "h|h|l"
check_out 0 "" $TAR -xf a.tar -C x
untouched
assert "both are the link" test "$(readlink x/l)" = ../outside/secret -a "$(readlink x/h)" = ../outside/secret
assert "one inode" test "$(stat -c %i x/l)" = "$(stat -c %i x/h)"

case_begin "-P makes links at once and writes where the names say"
hostile "l|l|$PWD/outside" "l/new|f|x"
check 0 "" "" $TAR -xPf a.tar -C x
assert "written through the link" test "$(cat outside/new)" = x

finish
