#!/bin/bash
# Member selection, file lists, exclusion and name transformation.
source "$(dirname "$0")/lib.sh"

# mkarch ARCHIVE MEMBER...: an archive written by Python's tarfile; a member
# ending in / is a directory, "name->target" a symbolic link, "name=>target"
# a hard link, "name::text" a file holding text, anything else a file
# holding its own name.
mkarch() {
  py '
import io, sys, tarfile
def add(t, ti, data=None):
    ti.mtime = 1600000000
    t.addfile(ti, data)
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for m in sys.argv[2:]:
        if "->" in m or "=>" in m:
            sym = "->" in m
            name, target = m.split("->" if sym else "=>")
            ti = tarfile.TarInfo(name)
            ti.type = tarfile.SYMTYPE if sym else tarfile.LNKTYPE
            ti.linkname = target
            add(t, ti)
        elif m.endswith("/"):
            ti = tarfile.TarInfo(m.rstrip("/"))
            ti.type = tarfile.DIRTYPE
            ti.mode = 0o755
            add(t, ti)
        else:
            name, _, text = m.partition("::")
            data = (text if _ else m).encode()
            ti = tarfile.TarInfo(name)
            ti.size = len(data)
            add(t, ti, io.BytesIO(data))
' "$@"
}

# from_stdin TEXT ARGS...: run the archiver with TEXT on standard input.
from_stdin() {
  local text=$1
  shift
  printf "$text" | $TAR "$@"
}

FAILED='tar: Exiting with failure status due to previous errors'
HINT='tar: Pattern matching characters used in file names
tar: Use --wildcards to enable pattern matching, or --no-wildcards to suppress this warning'

case_begin "a directory name selects what lies under it; anchoring and recursion"
mkarch a.tar dir/ dir/a dir/sub/ dir/sub/b xdir adir/ adir/dir x/ x/dir/ x/dir/y f.c
check_out 0 'dir/
dir/a
dir/sub/
dir/sub/b
xdir
adir/
adir/dir
x/
x/dir/
x/dir/y
f.c' $TAR -tf a.tar
check_out 0 'dir/
dir/a
dir/sub/
dir/sub/b' $TAR -tf a.tar dir
check_out 0 'dir/
dir/a
dir/sub/
dir/sub/b' $TAR -tf a.tar dir/
check_out 0 'dir/sub/
dir/sub/b' $TAR -tf a.tar dir/sub
check_out 0 'dir/
dir/a
dir/sub/
dir/sub/b
adir/dir
x/dir/
x/dir/y' $TAR -tf a.tar --no-anchored dir
check_out 0 'dir/' $TAR -tf a.tar --no-recursion dir
check_out 0 'dir/
dir/a
dir/sub/
dir/sub/b' $TAR -tf a.tar --ignore-case DIR
check 2 '' "tar: DIR: Not found in archive
$FAILED" $TAR -tf a.tar DIR
# Options act only on the names after them.
check 2 'dir/
dir/a
dir/sub/
dir/sub/b' "tar: XDIR: Not found in archive
$FAILED" $TAR -tf a.tar --ignore-case DIR --no-ignore-case XDIR

case_begin "wildcards only when asked; the hint for names that look like patterns"
mkarch a.tar f.c d/ d/g.c '*.c' h.h
check 2 '' "$HINT
tar: *.h: Not found in archive
$FAILED" $TAR -tf a.tar '*.h'
check_out 0 '*.c' $TAR -tf a.tar '*.c'
check_out 0 'f.c
d/g.c
*.c' $TAR -tf a.tar --wildcards '*.c'
check_out 0 'f.c
*.c' $TAR -tf a.tar --wildcards --no-wildcards-match-slash '*.c'
check 2 '' "tar: *.h: Not found in archive
$FAILED" $TAR -tf a.tar --no-wildcards '*.h'
check 2 '' "tar: gone: Not found in archive
$FAILED" $TAR -tf a.tar gone

case_begin "--occurrence picks the Nth member of a name"
mkarch a.tar a::1 b a::2 a::3
check_out 0 '2' $TAR -xf a.tar --occurrence=2 a --to-stdout
check_out 0 '3' $TAR -xf a.tar --occurrence=3 a --to-stdout
mkarch one.tar a b
check 2 '' "tar: a: Required occurrence not found in archive
$FAILED" $TAR -tf one.tar --occurrence=2 a
check_out 0 'a' $TAR -tf one.tar --occurrence a
# Reading stops once every name had its occurrence: the garbage behind the
# second a is never read.
mkarch two.tar a::1 a::2
head -c 2048 two.tar >stop.tar
printf 'garbage!%.0s' {1..64} >>stop.tar
check_out 0 'a' $TAR -tf stop.tar --occurrence=2 a

case_begin "--starting-file and --same-order"
mkarch a.tar a b x/m c d
check_out 0 'x/m
c
d' $TAR -tf a.tar -K m
check_out 0 'a
c' $TAR -tf a.tar --same-order a c
check 2 'b' "tar: a: Not found in archive
$FAILED" $TAR -tf a.tar --same-order b a

case_begin "file lists: empty lines, -C inside, NUL lists, unquoting"
mkarch a.tar a b c -C sub 'tab	x'
mkdir sub
printf 'a\n\n-C\nsub\nb\n' >list
check_out 0 '' $TAR -xf a.tar -T list
assert "a extracted here" test -f a
assert "b extracted in sub" test -f sub/b
assert "b not here" test ! -e b
printf 'a\0-C\0sub\0' >nul
check_out 0 'a
-C
sub' $TAR -tf a.tar --null -T nul
check_out 0 'tab\tx' $TAR -tf a.tar 'tab\tx'
check 2 '' "tar: tab\\\\tx: Not found in archive
$FAILED" $TAR -tf a.tar --no-unquote 'tab\tx'
check_out 0 '-C' $TAR -tf a.tar --add-file=-C
check_out 0 'a
b' from_stdin 'a\nb\n' -tf a.tar -T -
check 2 '' "tar: Options \`-T' and \`-f' both want standard input
Try \`tar --help' or \`tar --usage' for more information." from_stdin 'a\n' -t -T - -f -
# Lines of a newline list are arguments: options act, nested lists splice.
mkarch b.tar x.c y.h z.c w
printf -- '--wildcards\n*.c\n-T\nl2\n' >l1
printf 'w\n' >l2
check_out 0 'x.c
z.c
w' $TAR -tf b.tar -T l1
printf 'b\nc' >nolf
check_out 0 'b
c' $TAR -tf a.tar -T nolf

case_begin "file lists read twice, and NUL bytes in a newline list"
mkarch a.tar a b
printf 'a\n' >list
check 2 '' "tar: list: file list already read
tar: Error is not recoverable: exiting now" $TAR -tf a.tar -T list -T list
printf -- '-T\nself\n' >self
check 2 '' "tar: self: file list already read
tar: Error is not recoverable: exiting now" $TAR -tf a.tar -T self
printf 'x\ny\0a\0b' >mixed
check 2 'a
b' "tar: mixed: file name read contains nul character
tar: x\\ny: Not found in archive
$FAILED" $TAR -tf a.tar -T mixed
check 2 '' "tar: missing: Cannot stat: No such file or directory
tar: Error is not recoverable: exiting now" $TAR -tf a.tar -T missing

case_begin "exclusion: patterns, pattern files, version control, backups"
mkarch a.tar a.o dir/ dir/b.o x.o/ x.o/y CVS/ CVS/Entries src/ src/CVS/ src/CVS/Entries \
  README notes notes~ '.#lock' '#autosave#' .git/ .git/config s/.git/
check_out 0 'dir/
CVS/
CVS/Entries
src/
src/CVS/
src/CVS/Entries
README
notes
notes~
.#lock
#autosave#
.git/
.git/config
s/.git/' $TAR -tf a.tar --exclude='*.o'
check_out 0 'a.o
dir/
dir/b.o
x.o/
x.o/y
src/
README
notes
notes~
.#lock
#autosave#
.git/
.git/config
s/.git/' $TAR -tf a.tar --exclude=CVS
check_out 0 'a.o
dir/
dir/b.o
x.o/
x.o/y
src/
src/CVS/
src/CVS/Entries
README
notes
notes~
.#lock
#autosave#
.git/
.git/config
s/.git/' $TAR -tf a.tar --anchored --exclude=CVS
check_out 0 'a.o
dir/
dir/b.o
x.o/
x.o/y
CVS/Entries
src/
src/CVS/Entries
README
notes
notes~
.#lock
#autosave#
.git/
.git/config
s/.git/' $TAR -tf a.tar --no-recursion --exclude=CVS
check_out 0 'notes' $TAR -tf a.tar --ignore-case --exclude=readme notes README
check_out 0 'README' $TAR -tf a.tar --exclude=readme README
printf 'a.o\n\nnotes  \n' >pats
check_out 0 'notes~' $TAR -tf a.tar -X pats a.o notes notes~
check 2 '' "tar: nopats: No such file or directory
tar: Error is not recoverable: exiting now" $TAR -tf a.tar -X nopats
check_out 0 'a.o
dir/
dir/b.o
x.o/
x.o/y
CVS/Entries
src/
src/CVS/Entries
README
notes
notes~
.#lock
#autosave#
.git/config' $TAR -tf a.tar --exclude-vcs
check_out 0 'a.o
dir/
dir/b.o
x.o/
x.o/y
CVS/
CVS/Entries
src/
src/CVS/
src/CVS/Entries
README
notes
.git/
.git/config
s/.git/' $TAR -tf a.tar --exclude-backups

case_begin "--transform: examples, kinds, several expressions"
mkarch a.tar aaa dir/ dir/file.txt ln-\>aaa hl=\>aaa
check_out 0 'prefix/aaa
prefix/dir
prefix/dir/file.txt
prefix/ln
prefix/hl' $TAR -tf a.tar --show-transformed-names --transform='s,^,prefix/,g'
check_out 0 'baa' $TAR -tf a.tar --show-transformed-names --xform='s/a/b/' aaa
check_out 0 'bbb' $TAR -tf a.tar --show-transformed-names --xform='s/a/b/g' aaa
check_out 0 'aba' $TAR -tf a.tar --show-transformed-names --xform='s/a/b/2' aaa
check_out 0 'abb' $TAR -tf a.tar --show-transformed-names --xform='s/a/b/2g' aaa
check_out 0 'AAA' $TAR -tf a.tar --show-transformed-names --xform='s/\(.*\)/\U\1/' aaa
check_out 0 'Dir/File.txt' $TAR -tf a.tar --show-transformed-names \
  --xform='s,\(.\)\([^/]*\)/\(.\)\(.*\),\u\1\2/\u\3\4,' dir/file.txt
check_out 0 'aaa' $TAR -tf a.tar --xform='s/a/b/' aaa
check_out 0 'ccc' $TAR -tf a.tar --show-transformed-names --xform='s/a/b/g;s/b/c/g' aaa
check_out 0 'ccc' $TAR -tf a.tar --show-transformed-names --xform='s/a/b/g' --xform='s/b/c/g' aaa
check_out 0 'lrw-r--r-- 0/0               0 2020-09-13 12:26 xn -> aaa' \
  $TAR -tvf a.tar --show-transformed-names --numeric-owner --xform='flags=r;s/a/x/g' ln --xform='s/l/x/'
check_out 0 'lrw-r--r-- 0/0               0 2020-09-13 12:26 ln -> xxx' \
  $TAR -tvf a.tar --show-transformed-names --numeric-owner --xform='s/a/x/gS;s/a/x/gs' ln
check_out 0 'hrw-r--r-- 0/0               0 2020-09-13 12:26 hl link to aaa' \
  $TAR -tvf a.tar --show-transformed-names --numeric-owner --xform='s/a/x/gH' hl

case_begin "creating: file lists with -C, exclusion while walking, transforms"
mkdir -p src/.git sub
touch src/a src/.git/config src/b~ sub/s
ln -s a src/l
printf 'src\n-C\nsub\ns\n' >list
check_out 0 '' $TAR -cf a.tar --exclude-vcs --exclude-backups --exclude=l -T list
check_out 0 'src/
src/a
s' $TAR -tf a.tar
check_out 0 '' $TAR -cf t.tar --transform='s,^src,SRC,;s,a,A,g' src/a src/l
assert "stored names and targets transformed" test "$(py '
import tarfile
print(" ".join(m.name + ">" + m.linkname for m in tarfile.open("t.tar")))')" = "SRC/A> SRC/l>A"
check_out 0 'SRC/a' $TAR -cvf u.tar --show-transformed-names --transform='s,^src,SRC,' src/a

case_begin "--transform: bad expressions are usage errors"
mkarch a.tar aaa
USAGE="Try \`tar --help' or \`tar --usage' for more information."
for bad in 'x' 's/a/b' 's/a/b/q' 'flags=k' 's/\(/x/' 's/a/\1/'; do
  case $bad in
    x | s/a/b) msg='Invalid transform expression' ;;
    s/a/b/q) msg='Unknown flag in transform expression: q' ;;
    flags=k) msg='Unknown transform flag: k' ;;
    's/\(/x/') msg='Invalid transform expression: Unmatched ( or \(' ;;
    's/a/\1/') msg='Invalid transform replacement: back reference out of range' ;;
  esac
  check 2 '' "tar: $msg
$USAGE" $TAR -tf a.tar --transform="$bad"
done

case_begin "unsafe prefixes and --strip-components on extraction"
mkarch a.tar /abs/x /abs/y a/../../b /
# Names select by the stored name, before prefixes are removed.
check 2 '' "tar: Removing leading \`/' from member names
tar: Removing leading \`a/../../' from member names
tar: abs/x: Not found in archive
$FAILED" $TAR -tf a.tar abs/x
check 0 'abs/x
abs/y
b
.' "tar: Removing leading \`/' from member names
tar: Removing leading \`a/../../' from member names" $TAR -tf a.tar --show-transformed-names
check 0 '' "tar: Removing leading \`/' from member names
tar: Removing leading \`a/../../' from member names" $TAR -xf a.tar /abs/x /abs/y a/../../b
assert "abs/x inside" test -f abs/x
assert "abs/y inside" test -f abs/y
assert "b inside" test -f b
mkarch s.tar a/b/c /a//b/d a//e a/b
mkdir out
check 0 '' "tar: Removing leading \`/' from member names" $TAR -xf s.tar -C out --strip-components=2
assert "c from a/b/c" test -f out/c
assert "d from /a//b/d" test -f out/d
assert "nothing else" test "$(cd out && ls | tr '\n' ' ')" = "c d "
# What is left after stripping never starts with a slash (listed, so that a
# fault cannot write outside the test folder).
check 0 'b/c
b/d
e
b' "tar: Removing leading \`/' from member names" $TAR -tf s.tar --show-transformed-names --strip-components=1

case_begin "-C: relative changes stack, . adds nothing"
mkarch a.tar f g
mkdir -p r1/r2
check_out 0 '' $TAR -xf a.tar -C r1 f -C r2 g
assert "f in r1" test -f r1/f
assert "g in r1/r2" test -f r1/r2/g
# Members come in archive order, so this goes back to a directory left before.
mkdir -p s1/s2
check_out 0 '' $TAR -xf a.tar -C s1/s2 g -C .. f
assert "g in s1/s2, f in s1" test -f s1/s2/g -a -f s1/f -a ! -e s1/s2/f
mkdir d
check_out 0 '' $TAR -xf a.tar -C d -C . -C ./
assert "everything in d" test -f d/f -a -f d/g
check 2 '' "tar: nowhere: Cannot chdir: No such file or directory
tar: Error is not recoverable: exiting now" $TAR -xf a.tar -C nowhere

finish
