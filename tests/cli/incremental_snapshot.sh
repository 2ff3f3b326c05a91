#!/bin/bash
# The snapshot of -g is replaced whole or not at all: a new file beside it,
# flushed and renamed over it, with the old one's owner and mode. A full
# disk, a failed flush or rename, or a signal while it is written leave the
# old snapshot byte for byte and no temporary file behind.
source "$(dirname "$0")/lib.sh"

# Level 0 of d into snap, a change in d, and a copy of snap to compare with.
level0() {
  mkdir -p d/sub
  echo a >d/a
  $TAR -cf l0.tar -g snap d
  cp snap snap.before
  echo b >d/sub/b
}

# The files in the current directory, one line.
files() { ls -A | tr '\n' ' '; }

case_begin "the new snapshot keeps the old one's owner and mode, and a link to it"
level0
chmod 640 snap
if [ "$(id -u)" = 0 ]; then
  chown nobody:nogroup snap
  want="nobody:nogroup 640"
else
  want="$(stat -c %U:%G snap) 640"
fi
check_out 0 "" $TAR -cf l1.tar -g snap d
assert "owner and mode kept" test "$(stat -c '%U:%G %a' snap)" = "$want"
assert "the snapshot changed" test "$(cmp -s snap snap.before; echo $?)" = 1
assert "no other file left" test "$(files)" = "d l0.tar l1.tar snap snap.before "
# Through a symbolic link: the link stays, its target is replaced.
mkdir keep
mv snap keep/snap
ln -s keep/snap link
echo c >d/c
check_out 0 "" $TAR -cf l2.tar -g link d
assert "the link is still a link" test -L link
assert "its target holds the new level" test "$(head -1 keep/snap)" = "KVT tar-1.23-2"
assert "nothing left beside the target" test "$(ls -A keep)" = snap
# A snapshot that is not a regular file is written as it is, not replaced.
check_out 0 "" $TAR -cf l3.tar -g /dev/null d
assert "/dev/null is still a device" test -c /dev/null

case_begin "a snapshot whose directory cannot be written is kept, with the reason"
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "skip: needs root and setpriv to run the archiver as another user"
else
  chmod 755 "$T_ROOT" .
  as_nobody() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c 'exec -a tar "$0" "$@"' \
      "$TAR_BIN" "$@"
  }
  mkdir sd
  chown nobody sd
  echo a >a
  as_nobody -cf /dev/null -g sd/snap a
  chown root sd
  chmod 666 sd/snap
  cp sd/snap snap.before
  as_nobody -cf /dev/null -g sd/snap a 2>err
  assert "the run fails" test $? = 2
  check_out 0 "tar: sd/snap.XXXXXX: Cannot open: Permission denied
tar: Exiting with failure status due to previous errors" sed 's/snap\.[A-Za-z0-9]\{6\}:/snap.XXXXXX:/' err
  assert "snapshot unchanged" cmp -s sd/snap snap.before
  assert "nothing beside it" test "$(ls -A sd)" = snap
fi

case_begin "a full disk leaves the old snapshot byte for byte"
mkdir m
if ! mount -t tmpfs -o size=64k tarsnap m 2>/dev/null; then
  echo "skip: cannot mount a small tmpfs here (not root, or no mount rights)"
else
  cd m || exit 2
  level0
  # Fill the rest of the disk.
  head -c 1M /dev/zero >fill 2>/dev/null
  check 2 "" "tar: snap: Cannot write: No space left on device
tar: Exiting with failure status due to previous errors" $TAR -cf /dev/null -g snap d
  assert "snapshot unchanged" cmp -s snap snap.before
  assert "no temporary left" test "$(files)" = "d fill l0.tar snap snap.before "
  cd ..
  umount m
fi

# Failures and signals are injected by strace, which runs the archiver as
# the tests' helper does, with argv[0] "tar". The leak checker of a
# sanitizer build cannot run under a tracer and would change the status.
if ! command -v strace >/dev/null; then
  echo "skip: strace is not installed (failures and signals are injected with it)"
  finish
  exit
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

case_begin "a failed flush or rename leaves the old snapshot byte for byte"
level0
while IFS='|' read -r inject message; do
  check 2 "" "tar: snap: $message
tar: Exiting with failure status due to previous errors" \
    strace -o /dev/null -e "trace=${inject%%:*}" -e "inject=$inject" \
    bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" -cf l1.tar -g snap d
  assert "$inject: snapshot unchanged" cmp -s snap snap.before
  assert "$inject: no temporary left" test "$(files)" = "d l0.tar l1.tar snap snap.before "
done <<'EOF'
fsync:error=EIO:when=1|Cannot fsync: Input/output error
rename,renameat,renameat2:error=EXDEV|Cannot rename: Invalid cross-device link
EOF

case_begin "SIGHUP, SIGINT and SIGTERM while the snapshot is written remove the temporary"
level0
for sig in HUP INT TERM; do
  # The flush waits three seconds, long enough to be interrupted; the
  # launcher gives the run the default signal dispositions a background
  # job lacks.
  python3 -c '
import os, signal, sys
for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
    signal.signal(s, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' \
    strace -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=3000000:when=1 \
    "$TAR_BIN" -cf l1.tar -g snap d &
  tracer=$!
  tmp=""
  for _ in $(seq 100); do
    tmp=$(ls -A | grep '^snap\.' | grep -v '^snap\.before$')
    [ -n "$tmp" ] && break
    sleep 0.1
  done
  pid=$(pgrep -P "$tracer")
  assert "$sig: the temporary was made" test -n "$tmp" -a -n "$pid"
  [ -n "$pid" ] && kill -s "$sig" "$pid"
  { wait "$tracer"; } 2>/dev/null
  status=$?
  assert "$sig: the run ended by the signal" test "$status" = $((128 + $(kill -l "$sig")))
  assert "$sig: snapshot unchanged" cmp -s snap snap.before
  assert "$sig: no temporary left" test "$(files)" = "d l0.tar l1.tar snap snap.before "
done

finish
