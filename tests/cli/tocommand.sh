#!/bin/bash
# --to-command: each regular file's data on the command's standard input,
# its TAR_* variables, and how the command's end is judged.
source "$(dirname "$0")/lib.sh"


# An archive written by Python: a directory, two regular files, a symbolic
# and a hard link, with owner names unknown on this system.
make_archive() {
  py 'import io, tarfile
with tarfile.open("u.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    def add(name, data=b"", **kw):
        ti = tarfile.TarInfo(name)
        ti.size = len(data)
        ti.mtime = 1268224440
        ti.uid, ti.gid = 1234, 4321
        ti.uname, ti.gname = "nosuchuser", "nosuchgroup"
        ti.mode = 0o640
        for k, v in kw.items(): setattr(ti, k, v)
        t.addfile(ti, io.BytesIO(data))
    add("dir/", type=tarfile.DIRTYPE, mode=0o755)
    add("dir/file", b"hello\n")
    add("dir/sym", type=tarfile.SYMTYPE, linkname="file")
    add("dir/hard", type=tarfile.LNKTYPE, linkname="dir/file")
    add("dir/empty", b"")'
}

# The process id in the messages varies.
without_pid() {
  local status
  "$@" 2>"$T_ROOT/.raw_err"
  status=$?
  sed -E 's/^tar: [0-9]+: /tar: PID: /' "$T_ROOT/.raw_err" >&2
  return $status
}

case_begin "each regular file reaches the command with its variables; nothing is written"
make_archive
# shellcheck disable=SC2016
# Without times in the header, access and change times are the run's own.
cmd='echo "== $TAR_FILENAME"; cat; env | grep "^TAR_" | grep -v "^TAR_BIN=" | sort | sed -E "s/^(TAR_[AC]TIME)=[0-9]+$/\1=N/"'
check_out 0 "== dir/file
hello
TAR_ARCHIVE=u.tar
TAR_ATIME=N
TAR_BLOCKING_FACTOR=20
TAR_CTIME=N
TAR_FILENAME=dir/file
TAR_FILETYPE=f
TAR_FORMAT=ustar
TAR_GID=4321
TAR_GNAME=nosuchgroup
TAR_MODE=0640
TAR_MTIME=1268224440
TAR_REALNAME=dir/file
TAR_SIZE=6
TAR_UID=1234
TAR_UNAME=nosuchuser
TAR_VERSION=1.23
TAR_VOLUME=1
== dir/empty
TAR_ARCHIVE=u.tar
TAR_ATIME=N
TAR_BLOCKING_FACTOR=20
TAR_CTIME=N
TAR_FILENAME=dir/empty
TAR_FILETYPE=f
TAR_FORMAT=ustar
TAR_GID=4321
TAR_GNAME=nosuchgroup
TAR_MODE=0640
TAR_MTIME=1268224440
TAR_REALNAME=dir/empty
TAR_SIZE=0
TAR_UID=1234
TAR_UNAME=nosuchuser
TAR_VERSION=1.23
TAR_VOLUME=1" $TAR -xf u.tar --to-command="$cmd"
assert "nothing extracted to the file system" test ! -e dir

case_begin "a failing command is an error unless --ignore-command-error"
make_archive
check 2 "" "tar: PID: Child returned status 3
tar: PID: Child returned status 3
tar: Exiting with failure status due to previous errors" \
  without_pid $TAR -xf u.tar --to-command='cat >/dev/null; exit 3'
check_out 0 "" $TAR -xf u.tar --to-command='exit 3' --ignore-command-error
check 2 "" "tar: PID: Child returned status 3
tar: PID: Child returned status 3
tar: Exiting with failure status due to previous errors" \
  without_pid $TAR -xf u.tar --ignore-command-error --no-ignore-command-error --to-command='exit 3'

case_begin "a command killed by a signal is a failure naming the member and the command"
make_archive
# shellcheck disable=SC2016
for sig in KILL TERM; do
  n=$(kill -l $sig)
  check 2 "" "tar: dir/file: Child \`kill -$sig \$\$' terminated on signal $n
tar: dir/empty: Child \`kill -$sig \$\$' terminated on signal $n
tar: Exiting with failure status due to previous errors" $TAR -xf u.tar --to-command="kill -$sig \$\$"
done
# With --ignore-command-error it is only said.
check 0 "" "tar: dir/file: Child \`kill -9 \$\$' terminated on signal 9
tar: dir/empty: Child \`kill -9 \$\$' terminated on signal 9" \
  $TAR -xf u.tar --to-command='kill -9 $$' --ignore-command-error
# Killed while a large member is still being written to it: the rest is
# skipped, the next member still gets its own command.
py 'import io, tarfile
with tarfile.open("two.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    for n, size in (("big", 3000000), ("small", 3)):
        ti = tarfile.TarInfo(n)
        ti.size = size
        t.addfile(ti, io.BytesIO(b"x" * size))'
# shellcheck disable=SC2016
check 2 "small" "tar: big: Child \`head -c 1000 >/dev/null; [ \$TAR_FILENAME = big ] && kill -9 \$\$; echo \$TAR_FILENAME' terminated on signal 9
tar: Exiting with failure status due to previous errors" \
  $TAR -xf two.tar --to-command='head -c 1000 >/dev/null; [ $TAR_FILENAME = big ] && kill -9 $$; echo $TAR_FILENAME'

case_begin "a command that stops reading early does not kill the archiver"
py 'import io, tarfile
with tarfile.open("big.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    data = b"x" * 1000000
    for n in ("one", "two"):
        ti = tarfile.TarInfo(n); ti.size = len(data); t.addfile(ti, io.BytesIO(data))'
# The writes into the closed pipe fail quietly; the run goes on with the
# next member and each command's status is judged.
check_out 0 "" $TAR -xf big.tar --to-command='head -c 10 >/dev/null'
check 2 "" "tar: PID: Child returned status 1
tar: PID: Child returned status 1
tar: Exiting with failure status due to previous errors" \
  without_pid $TAR -xf big.tar --to-command='head -c 10 >/dev/null; exit 1'
assert "no file written" test ! -e one -a ! -e two

finish
