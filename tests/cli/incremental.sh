#!/bin/bash
# Incremental dumps: snapshot files, dumpdir members, purging on extraction.
source "$(dirname "$0")/lib.sh"

# -tvv listing with the date columns taken out.
listing() { $TAR -tvvf "$1" -G "${@:2}" | sed -E 's/ [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} / DATE /'; }

# A tree with a file, a subdirectory and a file in it.
make_tree() {
  mkdir -p d/sub
  echo a >d/a
  echo b >d/b
  echo s >d/sub/s
}

# Return once the file system's clock has passed the start of the level
# recorded in "snap" (a clock tick at most): every change from then on is
# newer than the level, and the files made before it are older. -g compares
# ctime too, which touch cannot set.
past_level() {
  py "
import os
with open('snap', 'rb') as f:
    f.readline()
    sec, nsec = f.read().split(b'\\0')[:2]
start = int(sec) * 10**9 + int(nsec)
open('clock', 'w').close()
while os.stat('clock').st_ctime_ns <= start:
    os.utime('clock')
os.remove('clock')"
}

# Run a command inside out/.
in_out() { (cd out && "$@"); }

# Listing of the posix archive p.tar, first two members.
posix_listing() { listing p.tar | head -8; }

# Write the bytes of a Python bytes literal into FILE.
bytes_to() { py "open('$1','wb').write($2)"; }

# Replace the data of the first member of ARCHIVE (a 'D' member holding
# its dumpdir in one block) by the Python bytes literal DUMPDIR.
patch_dumpdir() {
  py "
import sys
f = open('$1', 'r+b'); data = bytearray(f.read())
dd = $2
data[124:136] = b'%011o\0' % len(dd)
data[512:1024] = dd + bytes(512 - len(dd))
data[148:156] = b'        '
data[148:156] = b'%06o\0 ' % sum(data[0:512])
f.seek(0); f.write(data)"
}

case_begin "level 0 and level 1: the archives, their dumpdirs and the snapshot"
make_tree
check_out 0 "d/
d/sub/
d/a
d/b
d/sub/s" $TAR -cvf l0.tar -g snap --warning=no-new-directory d
assert "snapshot is format 2" test "$(head -1 snap)" = "KVT tar-1.23-2"
check_out 0 "drwxr-xr-x root/root        12 DATE d/
Y a
Y b
D sub

drwxr-xr-x root/root         4 DATE d/sub/
Y s

-rw-r--r-- root/root         2 DATE d/a
-rw-r--r-- root/root         2 DATE d/b
-rw-r--r-- root/root         2 DATE d/sub/s" listing l0.tar
# Changes since level 0: a deleted, b rewritten, c new, an old file new here.
past_level
rm d/a
echo bb >d/b
echo c >d/c
echo o >d/sub/old
touch -d 2001-01-01 d/sub/old
check_out 0 "d/
d/sub/
d/b
d/c
d/sub/old" $TAR -cvf l1.tar -g snap --warning=no-new-directory d
check_out 0 "drwxr-xr-x root/root        12 DATE d/
Y b
Y c
D sub

drwxr-xr-x root/root         9 DATE d/sub/
Y old
N s

-rw-r--r-- root/root         3 DATE d/b
-rw-r--r-- root/root         2 DATE d/c
-rw-r--r-- root/root         2 DATE d/sub/old" listing l1.tar
# Without incremental mode the same archive lists as plain members.
check_out 0 "d/
d/sub/
d/b
d/c
d/sub/old" $TAR -tf l1.tar
# posix keeps the dumpdir in an extended header record.
$TAR --format=posix -cf p.tar -G d
check_out 0 "drwxr-xr-x root/root         0 DATE d/
Y b
Y c
D sub

drwxr-xr-x root/root         0 DATE d/sub/
Y old
Y s" posix_listing
mkdir -p out/d
echo junk >out/d/junk
check_out 0 "" in_out $TAR -xf ../p.tar -G
assert "posix dumpdir purges too" test ! -e out/d/junk -a -f out/d/c

case_begin "extracting level 0 then level 1 restores deletions"
make_tree
$TAR -cf l0.tar -g snap d
past_level
rm d/a
rm d/sub/s
mkdir d/sub/s
echo c >d/c
$TAR -cf l1.tar -g snap d
mkdir out
cd out
check_out 0 "d/
d/sub/
d/a
d/b
d/sub/s" $TAR -xvf ../l0.tar -G
echo junk >d/junk
check_out 0 "d/
tar: Deleting \`d/a'
tar: Deleting \`d/junk'
d/sub/
tar: Deleting \`d/sub/s'
d/sub/s/
d/c" $TAR -xvf ../l1.tar -G
assert "tree after level 1" test "$(find . | sort | tr '\n' ' ')" = ". ./d ./d/b ./d/c ./d/sub ./d/sub/s "
assert "unchanged file kept" test "$(cat d/b)" = b
assert "regular file replaced by the directory" test -d d/sub/s
# Without incremental mode nothing is purged.
echo junk >d/junk
check_out 0 "" $TAR -xf ../l1.tar
assert "plain extraction keeps other files" test -f d/junk

case_begin "a renamed directory is renamed on extraction"
mkdir -p d/x
echo f >d/x/f
$TAR -cf l0.tar -g snap d
mv d/x d/z
check 0 "" "tar: d/z: Directory has been renamed from \`d/x'" \
  $TAR -cf l1.tar -g snap --warning=rename-directory d
check_out 0 "drwxr-xr-x root/root        14 DATE d/
D z
R d/x
T d/z

drwxr-xr-x root/root         4 DATE d/z/
N f" listing l1.tar
mkdir out
(cd out && $TAR -xf ../l0.tar -G && $TAR -xf ../l1.tar -G)
assert "renamed with its contents" test "$(cd out && find . | sort | tr '\n' ' ')" = ". ./d ./d/z ./d/z/f "

case_begin "a directory moved along with its renamed parent keeps its recorded contents"
mkdir -p d/x/in
echo f >d/x/in/f
$TAR -cf l0.tar -g snap d
mv d/x d/z
echo g >d/z/in/g
$TAR -cf l1.tar -g snap d
check_out 0 "d/
d/z/
d/z/in/
d/z/in/g" $TAR -tf l1.tar
inner_listing() { listing l1.tar | sed -n '/DATE d\/z\/in\/$/,/^$/p'; }
check_out 0 "drwxr-xr-x root/root         7 DATE d/z/in/
N f
Y g" inner_listing
mkdir out
(cd out && $TAR -xf ../l0.tar -G && $TAR -xf ../l1.tar -G)
assert "restored" diff -r d out/d

case_begin "renames travel with the first directory when the first name is a file"
mkdir -p d/x
echo f >d/x/f
echo a >a
$TAR -cf l0.tar -g snap a d
mv d/x d/z
$TAR -cf l1.tar -g snap a d
rename_lines() { listing l1.tar | grep -E '^[RT] |DATE d/$'; }
check_out 0 "d/
d/z/" $TAR -tf l1.tar
check_out 0 "drwxr-xr-x root/root        14 DATE d/
R d/x
T d/z" rename_lines

case_begin "renames carried by a directory new since the last level are replayed"
mkdir -p d/x
echo keep >d/x/f
$TAR -cf l0.tar -g snap d
mkdir a
mv d/x d/z
$TAR -cf l1.tar -g snap a d
check_out 0 "drwxr-xr-x root/root        11 DATE a/
R d/x
T d/z" eval "listing l1.tar | head -3"
mkdir out
in_out $TAR -xf ../l0.tar -G
check 0 "a/
d/
d/z/" "" in_out $TAR -xvf ../l1.tar -G
assert "the renamed directory keeps its files" diff -r d out/d

case_begin "swapped directories: a cycle broken through a temporary directory"
mkdir -p p/a p/b
echo A >p/a/fa
echo B >p/b/fb
$TAR -cf l0.tar -g snap p
mv p/a p/t
mv p/b p/a
mv p/t p/b
$TAR -cf l1.tar -g snap p
first_listing() { listing l1.tar | sed -n '1,/^$/p'; }
check_out 0 "drwxr-xr-x root/root        34 DATE p/
D a
D b
X p
R p/a
T 
R p/b
T p/a
R 
T p/b" first_listing
mkdir out
in_out $TAR -xf ../l0.tar -G
check_out 0 "" in_out $TAR -xf ../l1.tar -G
assert "swapped on extraction" test "$(cat out/p/a/fb out/p/b/fa)" = "$(printf 'B\nA')"
assert "no temporary directory left" test "$(ls out/p | tr '\n' ' ')" = "a b "

case_begin "swapped directories with subdirectories, then moved again: restored level by level"
mkdir -p p/a/sub p/b/bsub
echo 1 >p/a/sub/f
echo 2 >p/b/bsub/x
echo 3 >p/b/f3
$TAR -cf l0.tar -g snap p
mv p/a p/t
mv p/b p/a
mv p/t p/b
echo new >p/a/bsub/y
$TAR -cf l1.tar -g snap p
check_out 0 "p/a/bsub/y" eval "$TAR -tf l1.tar | awk '!/\/\$/'"
mv p/a/bsub p/b/sub/moved
mv p/b p/a2
$TAR -cf l2.tar -g snap p
check_out 0 "drwxr-xr-x root/root        45 DATE p/
D a
D a2
R p/b
T p/a2
R p/a/bsub
T p/a2/sub/moved" eval "listing l2.tar | sed -n '1,/^\$/p' | sed '\$d'"
check_out 0 "" eval "$TAR -tf l2.tar | awk '!/\/\$/'"
mkdir out
for l in 0 1 2; do check 0 "" "" in_out $TAR -xf ../l$l.tar -G; done
assert "restored" diff -r p out/p

case_begin "a directory renamed over a file removed since the last level"
mkdir -p p/d
echo keep >p/d/f
echo old >p/x
$TAR -cf l0.tar -g snap p
rm p/x
mv p/d p/x
$TAR -cf l1.tar -g snap p
mkdir out
in_out $TAR -xf ../l0.tar -G
check 0 "p/
tar: Deleting \`p/x'
p/x/" "" in_out $TAR -xvf ../l1.tar -G
assert "restored" diff -r p out/p

case_begin "a chain of renames is written newest name first"
mkdir -p p/a/b
echo 1 >p/a/f
echo 2 >p/a/b/g
$TAR -cf l0.tar -g snap p
mv p/a/b p/t
mv p/a p/c
mv p/t p/a
$TAR -cf l1.tar -g snap p
check_out 0 "R p/a
T p/c
R p/c/b
T p/a" eval "listing l1.tar | grep '^[RT] '"
mkdir out
in_out $TAR -xf ../l0.tar -G
check 0 "" "" in_out $TAR -xf ../l1.tar -G
assert "restored" diff -r p out/p

case_begin "a directory moved out of a renamed parent is renamed after it"
mkdir -p p/a/b p/z
echo 1 >p/a/b/g
$TAR -cf l0.tar -g snap p
mv p/a p/z/m
mv p/z/m/b p/c
$TAR -cf l1.tar -g snap p
check_out 0 "R p/a
T p/z/m
R p/z/m/b
T p/c" eval "listing l1.tar | grep '^[RT] '"
mkdir out
in_out $TAR -xf ../l0.tar -G
check 0 "" "" in_out $TAR -xf ../l1.tar -G
assert "restored" diff -r p out/p

case_begin "compare checks directory contents"
make_tree
$TAR -cf l0.tar -g snap d
check_out 0 "" $TAR -df l0.tar -g snap
rm d/a
check 1 "d: Contents differ" "tar: d/a: Warning: Cannot stat: No such file or directory" \
  $TAR -df l0.tar -G
check 1 "d: Contents differ" "tar: d/a: Warning: Cannot stat: No such file or directory" \
  $TAR -df l0.tar -g snap

case_begin "--level=0 starts over; a new snapshot, nothing changed, an empty directory"
make_tree
mkdir d/empty
$TAR -cf l0.tar -g snap d
check_out 0 "d/
d/empty/
d/sub/" $TAR -cvf l1.tar -g snap --warning=no-new-directory d
check_out 0 "d/
d/empty/
d/sub/
d/a
d/b
d/sub/s" $TAR -cvf l2.tar -g snap --level=0 --warning=no-new-directory d
empty_listing() { listing l2.tar | sed -n '/d\/empty\/$/,/^$/p'; }
check_out 0 "drwxr-xr-x root/root         1 DATE d/empty/" empty_listing

case_begin "snapshot files of formats 0 and 1 are read and rewritten as format 2"
mkdir d
echo f >d/f
touch -d 2001-01-01 d/f
dev=$(stat -c %d d)
ino=$(stat -c %i d)
printf '%s\n+%s %s d\n' 2000000000 "$dev" "$ino" >snap0
check_out 0 "d/
d/f" $TAR -cvf a.tar -g snap0 --warning=no-new-directory d
assert "format 0 rewritten" test "$(head -1 snap0)" = "KVT tar-1.23-2"
printf 'KVT tar-1.23-1\n2000000000 5\n0 0 %s %s d\n' "$dev" "$ino" >snap1
check_out 0 "d/
d/f" $TAR -cvf a.tar -g snap1 --warning=no-new-directory d
assert "format 1 rewritten" test "$(head -1 snap1)" = "KVT tar-1.23-2"
# Damaged lines are reported with their numbers; the dump goes on.
printf 'KVT tar-1.23-1\nabc\nx 0 1 2 d\n+0 0 q 2 e\n0 5000000000 1 2 g\n0 0 1 z h\n' >bad1
check 2 "" "tar: bad1:2: Invalid time stamp
tar: bad1:3: Invalid modification time (seconds)
tar: bad1:4: Invalid device number
tar: bad1:5: Invalid modification time (nanoseconds)
tar: bad1:6: Invalid inode number
tar: Exiting with failure status due to previous errors" $TAR -cf a.tar -g bad1 d

case_begin "damaged snapshot files are refused"
mkdir d
H="b'KVT tar-1.23-2\\n'"
ok_rec="b'0\\x00' b'5\\x00' b'0\\x00' b'1\\x00' b'2\\x00' b'x\\x00' b'Ya\\x00' b'\\x00\\x00'"
fatal="tar: Error is not recoverable: exiting now"
while IFS='|' read -r bytes msg; do
  bytes_to snap "$H + $bytes"
  check 2 "" "$msg
$fatal" $TAR -cf a.tar -g snap d
done <<EOF
b'123456789012345678901\\x00'|tar: Field too long while reading snapshot file
b'-12345678901234567890\\x00'|tar: Field too long while reading snapshot file
b'12a\\x00'|tar: Unexpected field value in snapshot file
b'1\\x00' b'1000000000\\x00'|tar: Unexpected field value in snapshot file
b'1\\x00' b'0\\x00' b'2\\x00'|tar: Unexpected field value in snapshot file
b'1\\x00' b'0\\x00' b'\\x00'|tar: Unexpected field value in snapshot file
b'1\\x00' b'0\\x00' b'0\\x00' b'5\\x00' b'1'|tar: Unexpected EOF in snapshot file
b'1\\x00' b'0\\x00' b'0\\x00' b'5\\x00'|tar: snap: Unexpected EOF in snapshot file
b'1\\x00' b'0\\x00' b'0\\x00' b'5\\x00' b'0\\x00' b'1\\x00' b'2\\x00' b'x\\x00' b'Ya\\x00' b'\\x00X'|tar: snap: Missing record terminator
b'1\\x00' b'0\\x00' b'0\\x00' b'5\\x00' b'0\\x00' b'1\\x00' b'2\\x00' b'x\\x00' b'Ya\\x00'|tar: snap: Missing record terminator
b'1\\x00'|tar: snap: Unexpected EOF in snapshot file
EOF
# Negative seconds and a record ending right at the end of the file are fine.
bytes_to snap "$H + b'-5\\x00' b'0\\x00' + $ok_rec"
check_out 0 "" $TAR -cf a.tar -g snap d
for header in 'KVT tar+1.23-2' 'KVT tar-1.23' 'KVT tar'; do
  printf '%s\n' "$header" >snap
  check 2 "" "tar: Bad incremental file format
$fatal" $TAR -cf a.tar -g snap d
done
printf 'KVT tar-1.23-7\n' >snap
check 2 "" "tar: Unsupported incremental format version: 7
$fatal" $TAR -cf a.tar -g snap d
check 2 "" "tar: none/snap: Cannot open: No such file or directory
tar: Exiting with failure status due to previous errors" $TAR -cf a.tar -g none/snap d
assert "the archive is still made" test -s a.tar

case_begin "malformed dumpdirs on extraction"
mkdir d
echo a >d/a
$TAR -cf l0.tar -G d
mkdir out
(cd out && $TAR -xf ../l0.tar)
cp l0.tar bad.tar
patch_dumpdir bad.tar "b'Ra\\x00Yb\\x00\\x00'"
echo j >out/d/junk
check 2 "" "tar: Malformed dumpdir: expected 'T' but found 0131
tar: Exiting with failure status due to previous errors" in_out $TAR -xf ../bad.tar -G
assert "nothing purged" test -f out/d/junk
while IFS='|' read -r dd msg; do
  patch_dumpdir bad.tar "$dd"
  check 2 "" "$msg
tar: Exiting with failure status due to previous errors" in_out $TAR -xf ../bad.tar -G
done <<EOF
b'Ra\\x00'|tar: Malformed dumpdir: expected 'T' but found end of data
b'Tb\\x00'|tar: Malformed dumpdir: 'T' not preceeded by 'R'
b'R\\x00Tb\\x00'|tar: Malformed dumpdir: empty name in 'R'
b'Ra\\x00T\\x00'|tar: Malformed dumpdir: empty name in 'T'
b'Xd\\x00Xd\\x00'|tar: Malformed dumpdir: 'X' duplicated
EOF
# An unused 'X' is only a warning, and the purge goes on.
patch_dumpdir bad.tar "b'Xd\\x00Ya\\x00\\x00'"
check 0 "" "tar: Malformed dumpdir: 'X' never used" in_out $TAR -xf ../bad.tar -G
assert "purged after the warning" test ! -e out/d/junk -a -f out/d/a
# Rename entries from the archive stay inside the extraction directory.
mkdir -p out/x
patch_dumpdir bad.tar "b'R../../x\\x00T../../../y\\x00Dx\\x00\\x00'"
check 0 "" "tar: Removing leading \`../../' from member names
tar: Removing leading \`../../../' from member names" in_out $TAR -xf ../bad.tar -G
assert "renamed inside" test -d out/y -a ! -e out/x

case_begin "a directory whose contents are not dumped is a plain member and is not purged"
mkdir -p d/t
echo a >d/a
: >d/t/TAG
echo k >d/t/k
$TAR -cf a.tar -G --exclude-tag=TAG d
check_out 0 "drwxr-xr-x root/root         7 DATE d/
Y a
D t

drwxr-xr-x root/root         0 DATE d/t/
-rw-r--r-- root/root         2 DATE d/a" listing a.tar
mkdir -p out/d/t
echo keep >out/d/t/keep
check_out 0 "" in_out $TAR -xf ../a.tar -G
assert "kept" test -f out/d/t/keep

case_begin "excluded files, tags of the under kind, directories gone from the snapshot"
mkdir -p d/sub d/u
echo a >d/a
echo b >d/b
: >d/u/TAG
echo x >d/u/x
$TAR -cf l0.tar -g snap --exclude=d/b --exclude-tag-under=TAG d
head_listing() { listing l0.tar | head -12; }
check_out 0 "drwxr-xr-x root/root        15 DATE d/
Y a
N b
D sub
D u

drwxr-xr-x root/root         1 DATE d/sub/

drwxr-xr-x root/root         9 DATE d/u/
Y TAG
N x" head_listing
assert "d/sub in the snapshot" grep -q 'd/sub' snap
rmdir d/sub
$TAR -cf l1.tar -g snap d
assert "d/sub dropped from the snapshot" test "$(grep -c 'd/sub' snap)" = 0

case_begin "a failed archive leaves the old snapshot alone"
mkdir d
echo a >d/a
$TAR -cf l0.tar -g snap d
cp snap snap.before
printf '#!/bin/sh\ncat >/dev/null\nexit 3\n' >failz
chmod +x failz
echo b >d/b
check 2 "" "tar: Child returned status 3
tar: Error is not recoverable: exiting now" $TAR -cf l1.tar -I ./failz -g snap d
assert "snapshot unchanged" cmp -s snap snap.before

case_begin "a dumpdir member cut short is fatal"
mkdir d
for i in $(seq 1 200); do : >"d/file-with-a-long-name-$i"; done
$TAR -cf l0.tar -G d
head -c 2048 l0.tar >cut.tar
mkdir out
check 2 "" "tar: Unexpected EOF in archive
tar: Error is not recoverable: exiting now" in_out $TAR -xf ../cut.tar -G

case_begin "name list: -C and the snapshot, duplicates, files among directories"
mkdir -p top/d/sub
echo f >top/d/f
echo g >top/g
check_out 0 "d/
d/sub/
g
d/f" $TAR -cvf a.tar -g snap -C top d g d/sub --warning=no-new-directory
assert "names in the snapshot are relative to -C" \
  test "$(tr '\0' '\n' <snap | grep -c '^d')" = 2
check 2 "" "tar: Only one -C option is allowed with --listed-incremental
Try \`tar --help' or \`tar --usage' for more information." $TAR -cf a.tar -g snap -C top d -C d sub
check 2 "" "tar: Using -C option inside file list is not allowed with --listed-incremental
Try \`tar --help' or \`tar --usage' for more information." $TAR -cf a.tar -g snap top -C top d
# --incremental alone writes no snapshot.
check_out 0 "top/
top/d/
top/d/sub/
top/g
top/d/f" $TAR -cvf b.tar -G --warning=no-new-directory top

finish
