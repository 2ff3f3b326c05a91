#!/bin/bash
# --remove-files removes a file only once its data is stored: every file
# gone after a failed or interrupted run is whole in what the archive holds.
source "$(dirname "$0")/lib.sh"

KEPT="tar: Archive not completed; the files not yet removed were kept"

# make_files: t/ with 20 files of 20000 random bytes and t/s with 10 more;
# their digests go to sums.
make_files() {
  mkdir -p t/s
  for i in $(seq 20); do head -c 20000 /dev/urandom >t/f$i; done
  for i in $(seq 10); do head -c 20000 /dev/urandom >t/s/g$i; done
  py "import hashlib, os
with open('sums', 'w') as out:
    for d, _, fs in os.walk('t'):
        for f in fs:
            p = os.path.join(d, f)
            out.write(hashlib.sha256(open(p, 'rb').read()).hexdigest() + ' ' + p + '\n')"
}

# gone_are_stored ARCHIVE [gz]: every file of sums that no longer exists is
# a whole member of ARCHIVE (read as far as it goes) with the same bytes.
# Prints the number of files removed.
gone_are_stored() {
  py "import hashlib, os, sys, tarfile
stored = {}
try:
    with tarfile.open(sys.argv[1], 'r|' + sys.argv[2]) as t:
        for m in t:
            if m.isfile():
                stored[m.name] = hashlib.sha256(t.extractfile(m).read()).hexdigest()
except Exception:
    pass  # a cut archive: what came before the cut counts
gone = 0
for line in open('sums'):
    digest, name = line.split()
    if not os.path.exists(name):
        gone += 1
        if stored.get(name) != digest:
            print('removed but not stored whole:', name)
print(gone)" "$1" "${2:-}"
}

# ---------------------------------------------------------------- compressors and pipes

case_begin "a compressor that fails, or is killed, after part of the archive: nothing removed"
printf '#!/bin/sh\nhead -c 5000 >out.bin\necho "squash: disk on fire" >&2\nexit 3\n' >fails
printf '#!/bin/sh\nhead -c 5000 >out.bin\nkill -KILL $$\n' >killed
chmod +x fails killed
while IFS='|' read -r prog err; do
  rm -rf t sums
  make_files
  check 2 "" "$(printf '%b' "$err")
$KEPT
tar: Error is not recoverable: exiting now" $TAR -c --remove-files -I "$prog" -f out.z t
  check_out 0 "0" gone_are_stored /dev/null
done <<'EOF'
./fails|squash: disk on fire\ntar: Child returned status 3
./killed|tar: ./killed: Child died with signal 9
EOF

case_begin "standard output closed early: nothing removed"
make_files
check_out 0 "2 1" bash -c "{ $TAR_BIN -c --remove-files -f - t 2>err; echo \$? >rc; } | head -c 30000 >part.tar
  echo \$(cat rc) \$(grep -c 'Archive not completed' err)"
check_out 0 "0" gone_are_stored part.tar

case_begin "through a compressor or a pipe, a run that ends well removes everything"
make_files
for z in -z -Igzip; do
  make_files
  check 0 "" "" $TAR -c $z -f a.tgz --remove-files t
  check_out 0 "30" gone_are_stored a.tgz gz
  assert "the tree is gone ($z)" test ! -e t
done
make_files
check 0 "" "" bash -c "$TAR_BIN -c --remove-files -f - t | cat >b.tar"
check_out 0 "30" gone_are_stored b.tar

# ---------------------------------------------------------------- a remote archive

cat >"$T_ROOT/rsh" <<'EOF'
#!/bin/sh
shift
if [ "$1" = -l ]; then shift 2; fi
exec "$@"
EOF
# The connection goes after CUT bytes of requests.
cat >"$T_ROOT/rsh-cut" <<'EOF'
#!/bin/bash
shift
if [ "$1" = -l ]; then shift 2; fi
exec "$@" < <(dd bs=65536 iflag=count_bytes count="$CUT" status=none)
EOF
chmod +x "$T_ROOT/rsh" "$T_ROOT/rsh-cut"

case_begin "a remote archive whose connection is cut: nothing removed"
for cut in 30000 200000; do
  rm -rf t sums a.tar
  make_files
  CUT=$cut $TAR --rsh-command="$T_ROOT/rsh-cut" --tpx-command="$TPX_BIN" -c --remove-files \
    -f localhost:a.tar t 2>err
  assert "status 2 ($cut)" test $? = 2
  assert "the kept files are named ($cut)" grep -qx "$KEPT" err
  check_out 0 "0" gone_are_stored a.tar
done
rm -rf t sums a.tar
make_files
check 0 "" "" $TAR --rsh-command="$T_ROOT/rsh" --tpx-command="$TPX_BIN" -c --remove-files \
  -f localhost:a.tar t
check_out 0 "30" gone_are_stored a.tar

# ---------------------------------------------------------------- signals

# The signal comes from a checkpoint script, at the same point each run;
# with "0" it goes to the whole process group, as a Ctrl-C does (the
# compressor too), in a session of its own.
case_begin "SIGINT, SIGTERM or SIGHUP during the run: what is gone is stored"
while read -r sig to code archive gz; do
  rm -rf t sums "$archive"
  make_files
  # gz: compressed in process; igz: by a gzip child.
  z=; [ "$gz" = gz ] && z=-z
  [ "$gz" = igz ] && z=-Igzip && gz=gz
  # The shell's own note on the signal ("Terminated") is not tar's.
  rc=$( {
    setsid --wait bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" -c $z --remove-files -b 1 -f "$archive" \
      --checkpoint=200 --checkpoint-action="exec=kill -$sig $to" t 2>err </dev/null
    echo $?
  } 2>/dev/null)
  assert "ended by SIG$sig ($archive)" test $rc = $code
  assert "the kept files are named (SIG$sig $archive)" grep -qx "$KEPT" err
  gone=$(gone_are_stored "$archive" $gz)
  assert "removed files are whole in $archive (SIG$sig): $gone" test "${gone//[0-9]/}" = ""
  case $archive in
    *.tgz) assert "nothing removed through gzip (SIG$sig)" test "$gone" = 0 ;;
    *) assert "a local archive lets stored files go (SIG$sig)" test "$gone" -gt 0 ;;
  esac
done <<'EOF'
INT 0 130 a.tgz gz
TERM $PPID 143 a.tgz gz
HUP $PPID 129 a.tgz gz
INT 0 130 a.tgz igz
TERM $PPID 143 a.tgz igz
INT 0 130 a.tar
TERM $PPID 143 a.tar
EOF

case_begin "--totals=SIGINT keeps its meaning: the run goes on and removes all"
make_files
check 0 "" "" bash -c "$TAR_BIN -c --remove-files -b 1 -f a.tar --totals=SIGINT \
  --checkpoint=40 --checkpoint-action='exec=kill -INT \$PPID' t 2>err"
assert "the totals were printed" grep -q '^Total bytes written' err
check_out 0 "30" gone_are_stored a.tar

# ---------------------------------------------------------------- a full disk

MNT=$T_ROOT/mnt
mkdir -p "$MNT"
if mount -t tmpfs -o size=256k tmpfs "$MNT" 2>/dev/null; then
  case_begin "onto a file system that fills up: what is gone is stored"
  while read -r z opts; do
    rm -rf t sums "$MNT"/*
    make_files
    [ "$z" = - ] && z=
    $TAR -c $z --remove-files $opts -f "$MNT/a" t 2>err
    assert "status 2 ($z $opts)" test $? = 2
    assert "the kept files are named ($z $opts)" grep -qx "$KEPT" err
    gone=$(gone_are_stored "$MNT/a" "${z:+gz}")
    assert "removed files are whole ($z $opts): $gone" test "${gone//[0-9]/}" = ""
    [ -n "$z" ] && assert "nothing removed through gzip ($z)" test "$gone" = 0
  done <<'EOF'
-z
-Igzip
- -b 1
- -b 7
EOF
  umount "$MNT"
else
  echo "SKIP: a tmpfs cannot be mounted here (needs root and a mount namespace that allows it)"
fi

finish
