#!/bin/bash
# Checkpoints: the interval, every action, text expansion and unquoting,
# and the refused actions.
source "$(dirname "$0")/lib.sh"


# With one block per record, an archive of one 20-block file is 23 records:
# its header, its data and the two end blocks.
make_archive() {
  head -c 10240 /dev/zero | tr '\0' a >f20
  $TAR -cf a.tar -b 1 f20
}

case_begin "--checkpoint alone: an echo every 10 records, reading and writing"
make_archive
check 0 "" "tar: Write checkpoint 10
tar: Write checkpoint 20" $TAR -cf b.tar -b 1 --checkpoint f20
# Listing seeks over the data, so the data records count only with --no-seek.
check 0 "f20" "" $TAR -tf a.tar -b 1 --checkpoint
check 0 "f20" "tar: Read checkpoint 10
tar: Read checkpoint 20" $TAR -tf a.tar -b 1 --checkpoint --no-seek
check 0 "" "tar: Read checkpoint 7
tar: Read checkpoint 14
tar: Read checkpoint 21" $TAR -xf a.tar -b 1 --checkpoint=7
check 0 "" "tar: Read checkpoint 16" $TAR -xf a.tar -b 1 --checkpoint=0x10

case_begin "appending counts the reads and the writes of one run together"
make_archive
$TAR -rf a.tar -b 1 --no-seek --checkpoint=5 --checkpoint-action='echo=%s %u' f20 2>err
check_out 0 "ok" py 'import re
lines = open("err").read().splitlines()
got = [(m[1], int(m[2])) for m in (re.fullmatch(r"tar: (read|write) (\d+)", l) for l in lines) if m]
assert len(got) == len(lines), lines
kinds = [k for k, _ in got]
assert kinds == sorted(kinds), kinds  # all reads, then all writes
assert "read" in kinds and "write" in kinds, kinds
assert [n for _, n in got] == list(range(5, 5 * len(got) + 1, 5)), got
print("ok")'
check_out 0 "f20
f20" $TAR -tf a.tar

case_begin "dots on the listing stream; --checkpoint=.N with no echo"
make_archive
check_out 0 ".." $TAR -xf a.tar -b 1 --checkpoint-action=dot
check_out 0 "...." $TAR -xf a.tar -b 1 --checkpoint=.5
check_out 0 "" $TAR -xf a.tar -b 1 --checkpoint=.1000
# Writing to standard output moves the listing stream, and the dots, to
# standard error.
$TAR -cf - -b 1 --checkpoint=.5 f20 >out.tar 2>err
check_out 0 "...." cat err
check_out 0 "f20" $TAR -tf out.tar

case_begin "echo texts: expansion, unquoting, actions in the order given"
make_archive
check 0 "" "tar: read 5
tar: read 10
tar: read 15
tar: read 20" $TAR -xf a.tar -b 1 --checkpoint=5 --checkpoint-action='echo=%s %u'
check 0 "" "tar: quoted text 10 %% %x %
tar: Read checkpoint 10
tar: quoted text 20 %% %x %
tar: Read checkpoint 20" $TAR -xf a.tar -b 1 --checkpoint-action='echo="quoted text %u %% %x %"' --checkpoint-action=echo
check 0 "" "tar: write:10
tar: write:20" $TAR -cf b.tar -b 1 --checkpoint-action="echo='%s:%u'" f20
check 0 "" "tar: 	tab	" $TAR -xf a.tar -b 1 --checkpoint=20 --checkpoint-action='echo=\ttab\t'

case_begin "exec runs a script with the checkpoint's variables; sleep=0 goes on"
make_archive
# shellcheck disable=SC2016
check_out 0 "" $TAR -xf a.tar -b 1 --checkpoint=10 --checkpoint-action=sleep=0 \
  --checkpoint-action='exec=echo "$TAR_CHECKPOINT $TAR_ARCHIVE $TAR_SUBCOMMAND $TAR_FORMAT $TAR_BLOCKING_FACTOR $TAR_VERSION" >>log; exit 3'
check_out 0 "10 a.tar -x kvt 1 1.23
20 a.tar -x kvt 1 1.23" cat log
# A script that cannot run does not stop the archiver either.
check_out 0 "" $TAR -xf a.tar -b 1 --checkpoint=10 --checkpoint-action='exec=./no-such-script 2>/dev/null'

case_begin "refused actions"
check 2 "" "tar: sleep=1x: not a valid timeout
tar: Error is not recoverable: exiting now" $TAR -xf a.tar --checkpoint-action=sleep=1x
check 2 "" "tar: sleep=: not a valid timeout
tar: Error is not recoverable: exiting now" $TAR -xf a.tar --checkpoint-action=sleep=
check 2 "" "tar: beep: unknown checkpoint action
tar: Error is not recoverable: exiting now" $TAR -xf a.tar --checkpoint-action=beep
check 2 "" "tar: echo : unknown checkpoint action
tar: Error is not recoverable: exiting now" $TAR -xf a.tar '--checkpoint-action=echo '

case_begin "ttyout and bell write to the terminal, in the order given"
make_archive
if script -qec true /dev/null >/dev/null 2>&1; then
  script -qec "$TAR_BIN -xf a.tar -b 1 --checkpoint=5 --checkpoint-action='ttyout=%u\\r' --checkpoint-action='exec=printf x >/dev/tty' --checkpoint-action=bell" /dev/null >tty.out
  check_out 0 "b'5\\rx\\x0710\\rx\\x0715\\rx\\x0720\\rx\\x07'" py 'print(repr(open("tty.out", "rb").read()))'
  # Without a terminal both are skipped silently.
  check_out 0 "" setsid -w $TAR_BIN -xf a.tar -b 1 --checkpoint=5 --checkpoint-action=ttyout=x --checkpoint-action=bell
else
  echo "skip: no pseudo-terminal for script(1)"
fi

finish
