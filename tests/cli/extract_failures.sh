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

finish
