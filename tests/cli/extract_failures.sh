#!/bin/bash
# Extraction that cannot finish: the run stopped by a signal, a full disk,
# an archive cut short or a decompressor that fails. What is left on disk
# is either the old file or a file that is visibly not the member, and
# every damaged file is named once, in member order.
source "$(dirname "$0")/lib.sh"

T0=1262347200

# ---------------------------------------------------------------- signals

# tree.tar holds t/a, a 1 MB t/big and t/z; each case extracts it over an
# existing tree, so every member is written under a temporary name first.
mkdir -p "$T_ROOT/src/t"
echo a >"$T_ROOT/src/t/a"
head -c 1000000 /dev/urandom >"$T_ROOT/src/t/big"
echo z >"$T_ROOT/src/t/z"
(cd "$T_ROOT/src" && $TAR -cf "$T_ROOT/tree.tar" t/a t/big t/z)
old_tree() {
  mkdir t
  for f in a big z; do echo "old $f" >t/$f; done
}
temporaries() { find t -name '.tar.*' | sort; }

# stalled.py SIGNAL [ignored]: extract from a pipe that stops in the
# middle of t/big, send SIGNAL once its temporary exists, then let the
# rest of the archive through; print how the run ended. With "ignored"
# the run starts with SIGNAL ignored.
cat >"$T_ROOT/stalled.py" <<'PY'
import glob, os, signal, subprocess, sys, time
sig = getattr(signal, "SIG" + sys.argv[1])
data = open(sys.argv[2], "rb").read()
ignored = sys.argv[3:] == ["ignored"]
def child():
    if ignored:
        signal.signal(sig, signal.SIG_IGN)
p = subprocess.Popen(["tar", "-xf", "-"], executable=os.environ["TAR_BIN"],
                     stdin=subprocess.PIPE, stderr=open("err", "wb"), preexec_fn=child)
p.stdin.write(data[:600000])
p.stdin.flush()
for _ in range(400):
    if glob.glob("t/.tar.*"):
        break
    time.sleep(0.05)
print("temporary seen" if glob.glob("t/.tar.*") else "no temporary seen")
p.send_signal(sig)
try:
    p.stdin.write(data[600000:])
    p.stdin.close()
except BrokenPipeError:
    pass
r = p.wait()
print("ended by signal" if r == -sig else "status %d" % r)
PY
stalled() { TAR_BIN=$TAR_BIN python3 "$T_ROOT/stalled.py" "$@"; }

for sig in INT TERM HUP; do
  case_begin "SIG$sig during extraction over a tree removes the temporary being written"
  old_tree
  check_out 0 "temporary seen
ended by signal" stalled $sig "$T_ROOT/tree.tar"
  check_out 0 "" temporaries
  check_out 0 "a
old big
old z" cat t/a t/big t/z
  check_out 0 "" cat err
done

case_begin "a signal ignored when the run started stays ignored"
old_tree
check_out 0 "temporary seen
status 0" stalled HUP "$T_ROOT/tree.tar" ignored
check_out 0 "" temporaries
assert "every member extracted" cmp -s t/big "$T_ROOT/src/t/big"

# ---------------------------------------------------------------- checking

# damage.py ARCHIVE DIR ERRFILE: compare DIR with the regular members of
# ARCHIVE. Prints "damaged N" (members whose file is there but differs),
# each damaged file that kept the member's time or got more than owner
# read and write permission, each damaged file the messages do not name,
# each name named more than once, and "out of order" when the messages do
# not follow the members.
cat >"$T_ROOT/damage.py" <<'PY'
import os, re, sys, tarfile
tar, root, errfile = sys.argv[1:4]
members = [m for m in tarfile.open(tar) if m.isfile()]
damaged = []
with tarfile.open(tar) as t:
    for m in members:
        p = os.path.join(root, m.name)
        try:
            data = open(p, "rb").read()
        except FileNotFoundError:
            continue
        if data != t.extractfile(m).read():
            damaged.append(m.name)
            st = os.stat(p)
            if int(st.st_mtime) == m.mtime:
                print("kept the member's time:", m.name)
            if st.st_mode & 0o7177:
                print("mode %o:" % (st.st_mode & 0o7777), m.name)
named = []
for line in open(errfile):
    r = re.match(r"^tar: (.*): (Cannot write: .*|Unexpected EOF in archive|Extraction cut short)$", line)
    if r:
        named.append(r.group(1))
print("damaged", len(damaged))
for d in damaged:
    if d not in named:
        print("not named:", d)
for n in sorted(set(named)):
    if named.count(n) > 1:
        print("named %d times: %s" % (named.count(n), n))
order = [m.name for m in members]
if [order.index(n) for n in named if n in order] != sorted(order.index(n) for n in named if n in order):
    print("out of order")
PY
damage() { python3 "$T_ROOT/damage.py" "$@"; }

# members.py ARCHIVE SPEC...: write ARCHIVE (pax) with a regular member of
# mode 0755 and time T0 for each SPEC, NAME:SIZE; the data is random.
cat >"$T_ROOT/members.py" <<'PY'
import io, os, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT) as t:
    for spec in sys.argv[2:]:
        name, size = spec.rsplit(":", 1)
        ti = tarfile.TarInfo(name)
        ti.size, ti.mode, ti.mtime = int(size), 0o755, 1262347200
        t.addfile(ti, io.BytesIO(os.urandom(int(size))))
PY
members() { python3 "$T_ROOT/members.py" "$@"; }

# ---------------------------------------------------------------- full disk

# Small members (finished on writer threads) and large ones (written in
# place) in turn, some named with over 256 bytes, onto a disk that fills
# up on the way: every damaged file is named once, whole, in member order,
# and none looks complete.
# A large member named with 300 bytes comes after a small one named with
# more: a report of the small one must not disturb the large one's name.
long=$(printf 'L%.0s' $(seq 200))/$(printf 'n%.0s' $(seq 90))
longer=$(printf 'L%.0s' $(seq 200))/$(printf 'N%.0s' $(seq 180))
specs=()
for i in $(seq 10 49); do
  case $((i % 5)) in
    0) specs+=("m/$long$i:300000") ;;
    4) specs+=("m/$longer$i:30000") ;;
    *) specs+=("m/small$i:30000") ;;
  esac
done
members "$T_ROOT/disk.tar" "${specs[@]}"
MNT=$T_ROOT/mnt
mkdir -p "$MNT"
if mount -t tmpfs -o size=1m tmpfs "$MNT" 2>/dev/null; then
  for n in 0 2; do
    case_begin "a disk that fills up with TAR_WRITERS=$n: each damaged file named once, in order, whole"
    rm -rf "${MNT:?}"/*
    (cd "$MNT" && TAR_WRITERS=$n $TAR -xf "$T_ROOT/disk.tar") 2>err
    assert "status 2" test $? = 2
    damage "$T_ROOT/disk.tar" "$MNT" err >report
    assert "most members did not fit" grep -q '^damaged [1-9][0-9]$' report
    check_out 0 "" sed '/^damaged /d' report
    assert "a long name was named whole" grep -q "^tar: m/$long[0-9]*: Cannot write" err
    assert "a longer name was named whole" grep -q "^tar: m/$longer[0-9]*: Cannot write" err
  done
  umount "$MNT"
else
  echo "SKIP: cannot mount a small tmpfs here: no full-disk cases"
fi

# ---------------------------------------------------------------- cut short

# full.tar: t/a (small), t/big, t/z (small). cut.tar ends inside t/big,
# cutsmall.tar inside t/a (which a writer thread would finish).
members "$T_ROOT/full.tar" t/a:3000 t/big:300000 t/z:3000
head -c 100000 "$T_ROOT/full.tar" >"$T_ROOT/cut.tar"
head -c 2000 "$T_ROOT/full.tar" >"$T_ROOT/cutsmall.tar"
gzip -c "$T_ROOT/full.tar" >"$T_ROOT/full.tgz"
head -c 50000 "$T_ROOT/full.tgz" >"$T_ROOT/cut.tgz"
# A decompressor that stops inside t/big and fails; one that passes its
# input through (the archive then comes from a pipe).
printf '#!/bin/sh\ngzip -d | head -c 60000\nexit 3\n' >"$T_ROOT/failz"
printf '#!/bin/sh\nexec cat\n' >"$T_ROOT/passz"
chmod +x "$T_ROOT/failz" "$T_ROOT/passz"

EOF_BIG="tar: t/big: Unexpected EOF in archive"
FAILED="tar: Exiting with failure status due to previous errors"
FATAL="tar: Error is not recoverable: exiting now"
while IFS='|' read -r what archive opts damaged messages; do
  for n in 0 2; do
    case_begin "cut short, $what, TAR_WRITERS=$n: the damaged file gets no member status"
    export TAR_WRITERS=$n
    # shellcheck disable=SC2086
    check 2 "" "$(printf '%b' "$messages")" $TAR -xf "$T_ROOT/$archive" $opts
    unset TAR_WRITERS
    damage "$T_ROOT/full.tar" . "$T_ROOT/.err" >report
    check_out 0 "damaged $damaged" cat report
  done
done <<TABLE
a cut archive|cut.tar||1|$EOF_BIG\n$FAILED
a cut archive from a pipe|cut.tar|-I $T_ROOT/passz|1|$EOF_BIG\n$FAILED
a cut archive, --overwrite, nothing there|cut.tar|--overwrite|1|$EOF_BIG\n$FAILED
inside a small member|cutsmall.tar||1|tar: t/a: Unexpected EOF in archive\n$FAILED
a cut gzip stream|cut.tgz|-z|1|tar: $T_ROOT/cut.tgz: Unexpected end of input\ntar: t/big: Extraction cut short\n$FATAL
a failing decompressor|full.tgz|-I $T_ROOT/failz|1|$EOF_BIG\ntar: Child returned status 3\n$FATAL
TABLE

case_begin "read errors inside a member's data end the run; the file is named and looks cut"
if command -v strace >/dev/null; then
  # The first read of the archive is found in a run without failures; the
  # reads after it then fail. No owner names are looked up on the way.
  # (LeakSanitizer cannot run under strace.)
  export ASAN_OPTIONS=detect_leaks=0
  mkdir o1 o2
  strace -o reads -e trace=openat,read bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" \
    -xf "$T_ROOT/full.tar" --numeric-owner -C o1
  first=$(python3 - reads "$T_ROOT/full.tar" <<'PY'
import re, sys
fd, n = None, 0
for line in open(sys.argv[1]):
    m = re.match(r'openat\(.*"%s".* = (\d+)$' % re.escape(sys.argv[2]), line)
    if m:
        fd = m.group(1)
    if line.startswith("read("):
        n += 1
        if fd and line.startswith("read(%s," % fd):
            break
print(n)
PY
)
  check 2 "" "$(for i in $(seq 12); do echo "tar: $T_ROOT/full.tar: Cannot read: Input/output error"; done)
tar: Too many errors, quitting
tar: t/big: Extraction cut short
$FATAL" strace -o /dev/null -e trace=read -e inject=read:error=EIO:when=$((first + 1))+ \
    bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" -xf "$T_ROOT/full.tar" --numeric-owner -C o2
  unset ASAN_OPTIONS
  (cd o2 && damage "$T_ROOT/full.tar" . "$T_ROOT/.err") >report
  check_out 0 "damaged 1" cat report
else
  echo "SKIP: no strace: no read-error case"
fi

case_begin "cut short over existing files: the old file stays, or keeps its own status"
existing() {
  rm -rf t && mkdir t
  for f in a big z; do echo "old $f" >t/$f; done
  chmod 640 t/big
  touch -d @$((T0 - 86400)) t/big
}
for n in 0 2; do
  export TAR_WRITERS=$n
  existing
  check 2 "" "$EOF_BIG
$FAILED" $TAR -xf "$T_ROOT/cut.tar"
  check_out 0 "old big" cat t/big
  check_out 0 "" find t -name '.tar.*'
  existing
  check 2 "" "$EOF_BIG
$FAILED" $TAR -xf "$T_ROOT/cut.tar" --overwrite
  # Rewritten in place: its own mode, not the member's time.
  check_out 0 "640" stat -c %a t/big
  assert "not the member's time" test "$(stat -c %Y t/big)" != $T0
  existing
  check 2 "" "$EOF_BIG
$FAILED" $TAR -xf "$T_ROOT/cut.tar" --unlink-first
  check_out 0 "600" stat -c %a t/big
  unset TAR_WRITERS
done

finish
