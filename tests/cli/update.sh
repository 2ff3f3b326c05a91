#!/bin/bash
# Appending (-r), updating (-u) and concatenating (-A).
source "$(dirname "$0")/lib.sh"

T0=1262347200
names() { py "import tarfile,sys; print('\n'.join(tarfile.open(sys.argv[1]).getnames()))" "$1"; }

case_begin "-r adds after the existing members, over the end marker"
echo a >a; echo b >b
$TAR -cf x.tar a
check 0 "" "" $TAR -rf x.tar b
check_out 0 "a
b" names x.tar
check_out 0 "a
b" $TAR -tf x.tar
assert "whole records" test $(( $(stat -c %s x.tar) % 10240 )) = 0

case_begin "-r on an empty file writes from the start"
echo a >a
: >x.tar
check 0 "" "" $TAR -rf x.tar a
check_out 0 "a" names x.tar

case_begin "-r on an archive ending in a partial block: the new member starts on a block boundary"
echo a >a; echo b >b; echo c >c
$TAR -b 1 -cf x.tar a b
head -c 2048 x.tar >y.tar
printf 'xxxxx' >>y.tar
check 0 "" "" $TAR -rf y.tar c
check_out 0 "a
b
c" $TAR -tf y.tar
check_out 0 "a
b
c" names y.tar

case_begin "-r keeps the archive's format"
echo a >a; echo b >b
$TAR --format=posix -cf x.tar a
$TAR -rf x.tar b
check_out 0 "x
x" py "
import tarfile
with open('x.tar', 'rb') as f: data = f.read()
for m in tarfile.open('x.tar'):
    print(chr(data[m.offset + 156]))"

case_begin "-u adds only new or newer files"
mkdir d
echo 1 >d/old; echo 2 >d/same
touch -d @$T0 d/old d/same d
$TAR -cf x.tar d
echo 3 >d/new
echo 11 >d/old
touch -d @$((T0 + 100)) d/old
touch -d @$T0 d/new
check 0 "" "" $TAR -uf x.tar d
names x.tar | sort >got
check_out 0 "d
d/new
d/old
d/old
d/same" cat got
check 0 "" "" $TAR -uf x.tar d
names x.tar >got
check_out 0 "5" grep -c "" got

case_begin "-u with a directory not yet archived adds it whole"
mkdir e; echo z >e/z
echo a >a
$TAR -cf x.tar a
check 0 "" "" $TAR -uf x.tar e
check_out 0 "a
e
e/z" names x.tar

case_begin "-u with -C: a directory's new entries are found in that directory"
mkdir -p src/dd
echo 1 >src/dd/g
touch -d @$T0 src/dd/g src/dd
$TAR -C src -cf x.tar dd
check 0 "" "" $TAR -C src -uf x.tar dd
echo 2 >src/dd/h
check_out 0 "dd/h" $TAR -C src -uvf x.tar dd
check_out 0 "dd/
dd/g
dd/h" $TAR -tf x.tar

case_begin "-A appends whole archives"
echo a >a; echo b >b; echo c >c
$TAR -cf A.tar a
$TAR -cf B.tar b
$TAR -cf C.tar c
check 0 "" "" $TAR -Af A.tar B.tar C.tar
check_out 0 "a
b
c" $TAR -tf A.tar
check_out 0 "a
b
c" names A.tar
check_out 0 "c" $TAR -xOf A.tar c

case_begin "-A with long names, pax records and data that ends in zeros"
mkdir d
long=d/$(printf 'l%.0s' {1..120})
head -c 2048 /dev/zero >"$long"
head -c 1024 /dev/zero >d/z
echo tail >d/t
$TAR -cf A.tar d/t
$TAR --format=posix -cf P.tar "$long" d/z
$TAR --format=kvt -cf G.tar "$long"
check 0 "" "" $TAR -Af A.tar P.tar G.tar
check_out 0 "d/t
$long
d/z
$long" names A.tar

case_begin "-r with records that do not divide the archive: the end marker in a short last record"
# 18 blocks of member, then the zeros; with -b 3 the last record read holds
# blocks 18 and 19 only.
head -c 8704 /dev/urandom >big
echo b >b
py "
import tarfile
with tarfile.open('x.tar', 'w', format=tarfile.USTAR_FORMAT) as t: t.add('big')"
check 0 "" "" $TAR -rf x.tar -b 3 b
check_out 0 "big
b" $TAR -tf x.tar
check_out 0 "True True" py "
import tarfile
t = tarfile.open('x.tar')
print(t.extractfile('big').read() == open('big', 'rb').read(),
      t.extractfile('b').read() == b'b\\n')"
assert "whole blocks" test $(( $(stat -c %s x.tar) % 512 )) = 0

case_begin "-r with a global pax record: it goes before the new members, the old ones stay whole"
mkdir d
long=d/$(printf 'l%.0s' {1..120})
echo 1 >"$long"
echo 2 >b
$TAR --format=posix -cf x.tar "$long"
check 0 "" "" $TAR -rf x.tar --pax-option=comment=hello b
check_out 0 "$long {}
b {'comment': 'hello'}" py "
import tarfile
for m in tarfile.open('x.tar'):
    print(m.name, {k: v for k, v in m.pax_headers.items() if k == 'comment'})"

case_begin "refusals"
echo a >a
check 2 "" "tar: Options \`-Aru' are incompatible with \`-f -'
Try \`tar --help' or \`tar --usage' for more information." $TAR -rf - a
check 2 "" "tar: Cannot update compressed archives
Try \`tar --help' or \`tar --usage' for more information." $TAR -uzf x.tar.gz a
check 2 "" "tar: Cannot concatenate compressed archives
Try \`tar --help' or \`tar --usage' for more information." $TAR -Azf x.tar.gz a

case_begin "--remove-files removes what was appended"
echo a >a; echo b >b
$TAR -cf x.tar a
check 0 "" "" $TAR -rf x.tar --remove-files b
assert "b removed" test ! -e b
check_out 0 "a
b" names x.tar

finish
