#!/bin/bash
# An incremental create examines each file once, when its directory is
# scanned, and dumps it with that status: what it stores of each file must
# be what a plain create stores.
source "$(dirname "$0")/lib.sh"

# The non-directory members of an archive, one sorted line each (spaces
# squeezed: the listing pads to what it has seen so far): type and
# mode, owner, size, time, name and link target.
members() {
  $TAR -tvf "$1" --full-time --numeric-owner | grep -v '^d' | tr -s ' ' | sort -t ' ' -k6
}

case_begin "every kind of file is stored as a plain create stores it"
mkdir -p d/sub
echo text >d/sub/file
: >d/empty
chmod 600 d/empty # empty but not readable by all: opened
: >d/public
head -c 3000 /dev/urandom >d/data
ln d/data d/hardlink
ln -s sub/file d/symlink
mkfifo d/fifo
truncate -s 1M d/sparse
printf x | dd of=d/sparse bs=1 seek=600000 conv=notrunc status=none
chown 12:34 d/public
touch -d '2001-02-03 04:05:06.5' d/sub/file
if [ "$(id -u)" = 0 ]; then mknod d/chardev c 1 3; fi
# In name order, as the scan dumps them: the first name of d/data is the
# one with the data.
check_out 0 "" $TAR -cf plain.tar --sparse --sort=name d
check_out 0 "" $TAR -cf level0.tar --sparse -g snap d
assert "level 0 stores what a plain create stores" test "$(members level0.tar)" = "$(members plain.tar)"
check_out 0 "" $TAR -cf plain-posix.tar --sparse --sort=name --format=posix d
check_out 0 "" $TAR -cf posix.tar --sparse --format=posix -g snap0 d
assert "so does a posix level 0, nanoseconds and all" \
  test "$(members posix.tar)" = "$(members plain-posix.tar)"
check_out 0 "d/sparse 1048576 1" py "
import tarfile
m = tarfile.open('level0.tar').getmember('d/sparse')
print(m.name, m.size, int(m.issparse()))"
# Level 1 after a change: only the changed file, as a plain create has it.
echo more >>d/sub/file
check_out 0 "" $TAR -cf level1.tar --sparse -g snap d
check_out 0 "" $TAR -cf file.tar d/sub/file
assert "level 1 stores the changed file as it is" \
  test "$(members level1.tar)" = "$(members file.tar)"

case_begin "--sort=inode dumps the marked files in inode order"
mkdir d
for n in e d c b a; do echo "$n" >"d/$n"; done
want=$(py "
import os
names = sorted(os.listdir('d'), key=lambda n: (os.lstat('d/' + n).st_ino, n))
print('\n'.join('d/' + n for n in names))")
check_out 0 "d/
$want" $TAR -cvf a.tar --sort=inode -g snap d --warning=no-new-directory

case_begin "--remove-files keeps a file that changed after the scan"
# The scan finds t/b/f empty; while t/a/big is written, before t/b/f is
# dumped, t/b/f gets data. The archive has it empty: it must stay, and so
# must the directories holding it.
mkdir -p t/a t/b
echo old >t/b/f
: >t/a/big
check_out 0 "" $TAR -cf level0.tar -g snap --warning=no-new-directory t
head -c 200000 /dev/urandom >t/a/big
: >t/b/f
check 2 "" "tar: t/b/f: file changed as we read it
tar: $PWD/t: Cannot rmdir: Directory not empty
tar: $PWD/t/b: Cannot rmdir: Directory not empty
tar: Exiting with failure status due to previous errors" $TAR -cf level1.tar -g snap --remove-files \
  --checkpoint=1 --checkpoint-action="exec=test -e written || { echo precious >t/b/f; : >written; }" t
assert "t/b/f is kept with its data" test "$(cat t/b/f 2>&1)" = precious

finish
