#!/bin/bash
# Comparing an archive with the file system (-d) and verifying (-W).
source "$(dirname "$0")/lib.sh"

T0=1262347200  # 2010-01-01 12:00:00, so times are reproducible

mktree() {
  mkdir -p d/sub
  printf 'hello\n' >d/a
  printf 'world\n' >d/b
  ln -s a d/s
  ln d/a d/h
  mkfifo d/p
  touch -d @$T0 d/a d/b d/sub d/p d
  touch -h -d @$T0 d/s
}

case_begin "an unchanged tree compares clean"
mktree
$TAR -cf a.tar d
check 0 "" "" $TAR -df a.tar
check 0 "" "" $TAR --format=posix -cf p.tar d
check 0 "" "" $TAR -df p.tar

case_begin "every member kind in every format compares and verifies clean"
mktree
mkdir -p d/$(printf 'x%.0s' {1..110})
echo deep >d/$(printf 'x%.0s' {1..110})/$(printf 'y%.0s' {1..60})
ln -s $(printf 'q%.0s' {1..120}) d/longlink
head -c 30000 /dev/urandom >d/big
: >d/empty
if [ "$(id -u)" = 0 ]; then mknod d/c c 1 3 && mknod d/bk b 7 200; fi
for f in oldkvt kvt posix; do
  check 0 "" "" $TAR --format=$f -cf $f.tar d
  check 0 "" "" $TAR -df $f.tar
  check 0 "" "" $TAR --format=$f -cWf w$f.tar d
done
# ustar and v7 hold the short names only.
rm -r d/x* d/longlink
check 0 "" "" $TAR --format=ustar -cWf u.tar d
check 0 "" "" $TAR -df u.tar
rm -f d/p d/c d/bk
check 0 "" "" $TAR --format=v7 -cWf v.tar d
check 0 "" "" $TAR -df v.tar

case_begin "every kind of difference, one line each, status 1"
mktree
$TAR -cf a.tar --no-recursion d d/a d/b d/s d/p d/sub
chmod 600 d/a                     # mode (d/h shares the inode)
printf 'other\n' >d/b             # same size, new contents and time
touch -d @$T0 d/b
rm d/s && ln -s b d/s             # link target
rm d/p && mkdir d/p               # file type
touch -d @$((T0 + 60)) d/sub      # directory time is not compared
check 1 "d/a: Mode differs
d/b: Contents differ
d/s: Symlink differs
d/p: File type differs" "" $TAR -df a.tar

case_begin "size and time differences; only the first data difference is reported"
mktree
head -c 30000 /dev/zero >d/big
touch -d @$T0 d/big
$TAR -cf a.tar d/big d/a
printf 'x' | dd of=d/big bs=1 seek=100 conv=notrunc 2>/dev/null
printf 'x' | dd of=d/big bs=1 seek=20000 conv=notrunc 2>/dev/null
touch -d @$T0 d/big
printf 'hello, longer\n' >d/a
touch -d @$((T0 + 5)) d/a
check 1 "d/big: Contents differ
d/a: Mod time differs
d/a: Size differs" "" $TAR -df a.tar

case_begin "a missing file is a warning with status 1; verbose lists members"
mktree
$TAR -cf a.tar d/a d/b
rm d/b
check 1 "d/a
d/b" "tar: d/b: Warning: Cannot stat: No such file or directory" $TAR -dvf a.tar

case_begin "hard links and owners"
mktree
$TAR -cf a.tar d/a d/h
rm d/h && cp -p d/a d/h
check 1 "d/h: Not linked to \`d/a'" "" $TAR -df a.tar
if [ "$(id -u)" = 0 ]; then
  $TAR -cf o.tar d/b
  chown 12345:54321 d/b
  check 1 "d/b: Uid differs
d/b: Gid differs" "" $TAR -df o.tar
  mknod d/c c 1 3
  mknod d/k b 7 200
  $TAR -cf dev.tar d/c d/k
  rm d/c d/k && mknod d/c c 1 5 && mkfifo d/k
  check 1 "d/c: Device number differs
d/k: File type differs" "" $TAR -df dev.tar
else
  echo "not root: owner differences not checked"
fi

case_begin "sub-second times count only in pax archives"
mktree
touch -d "@$T0.250000000" d/a
$TAR --format=posix -cf p.tar d/a
$TAR --format=ustar -cf u.tar d/a
touch -d "@$T0.750000000" d/a
check 1 "d/a: Mod time differs" "" $TAR -df p.tar
check 0 "" "" $TAR -df u.tar

case_begin "an archive written by Python compares clean"
py "
import tarfile, io
t = tarfile.open('py.tar', 'w', format=tarfile.USTAR_FORMAT)
i = tarfile.TarInfo('g'); i.size = 4; i.mtime = $T0; i.mode = 0o644
i.uid, i.gid = $(id -u), $(id -g)
t.addfile(i, io.BytesIO(b'abcd')); t.close()"
printf 'abcd' >g
touch -d @$T0 g
check 0 "" "" $TAR -df py.tar
printf 'abce' >g
touch -d @$T0 g
check 1 "g: Contents differ" "" $TAR -df py.tar

case_begin "verify after writing"
mktree
check 0 "" "" $TAR -cWf v.tar d
check_out 0 "d/
d/a
Verify d/
Verify d/a" $TAR -cvWf v2.tar --no-recursion d d/a
check 2 "" "tar: Cannot verify compressed archives
Try \`tar --help' or \`tar --usage' for more information." $TAR -czWf v.tgz d
check 2 "" "tar: Cannot verify stdin/stdout archive
tar: Error is not recoverable: exiting now" $TAR -cWf - d

case_begin "verify after appending, updating, concatenating: the old members stay"
mktree
$TAR -cf v.tar d/a d/b
echo q >q
check_out 0 "q
Verify d/a
Verify d/b
Verify q" $TAR -rvWf v.tar q
check_out 0 "d/a
d/b
q" $TAR -tf v.tar
$TAR -cf w.tar q
check 0 "" "" $TAR -AWf v.tar w.tar
check_out 0 "d/a
d/b
q
q" $TAR -tf v.tar

case_begin "verify replaces an older archive, and keeps it aside with --backup"
mktree
head -c 50000 /dev/urandom >big
$TAR -cf v.tar big d/a
check 0 "" "" $TAR -cWf v.tar d/b
assert "old members gone" test "$(stat -c %s v.tar)" = 10240
check_out 0 "d/b" $TAR -tif v.tar
check 0 "" "" $TAR -cWf v.tar --backup d/a
check_out 0 "d/b" $TAR -tf v.tar~

case_begin "verify after deleting rereads from the start"
mktree
$TAR -cf v.tar d/a d/b d/s
check_out 0 "Verify d/b
Verify d/s" $TAR --delete -vWf v.tar d/a
check_out 0 "d/b
d/s" $TAR -tf v.tar

finish
