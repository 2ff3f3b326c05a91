#!/bin/bash
# Writing an archive: the null device through a compressor, a compressor
# that fails or is killed while it is fed, write errors and their reasons,
# and --tape-length as a limit.
source "$(dirname "$0")/lib.sh"

have() { command -v "$1" >/dev/null 2>&1; }
# The archiver under a time limit: a run that never ends fails.
tar_timed() { timeout 60 bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" "$@"; }
# CMD with the programs of ./bin found first.
with_bin() { PATH="$PWD/bin:$PATH" "$@"; }

# ---------------------------------------------------------------- the null device

case_begin "-f /dev/null through a compressor: the compressor gets the whole archive and ends"
mkdir n
head -c 14000 /dev/urandom >n/f
# A program that counts what it is given; its output goes to the null device.
printf '#!/bin/sh\nwc -c >"%s/count"\n' "$PWD" >counter
chmod +x counter
for b in 20 1; do
  $TAR -c -b $b -f plain.tar n
  check 0 "" "" tar_timed -c -I ./counter -b $b -f /dev/null n
  check_out 0 "$(stat -c %s plain.tar)" cat count
done
for z in -z -j -J --zstd; do
  case $z in -z) p=gzip ;; -j) p=bzip2 ;; -J) p=xz ;; --zstd) p=zstd ;; esac
  have $p || continue
  check 0 "" "" tar_timed -c $z -f /dev/null n
done
# Without a compressor nothing is written, and the data is not even read.
chmod 0 n/f
check 0 "" "" $TAR -cf /dev/null n

# ---------------------------------------------------------------- compressors that fail

# Each program reads 5000 bytes of a 3 MB archive and then ends; tar is
# still writing into it. The report is the program's, not that of the
# channel between them. A program named gzip is fed through a socket, any
# other through a pipe: both are covered.
case_begin "a compressor that ends while it is fed is reported as the compressor"
head -c 3000000 /dev/urandom >big
mkdir bin
printf '#!/bin/sh\nhead -c 5000 >/dev/null\necho "squash: disk on fire" >&2\nexit 3\n' >bin/fails
printf '#!/bin/sh\nhead -c 5000 >/dev/null\nkill -KILL $$\n' >bin/killed
printf '#!/bin/sh\nhead -c 5000 >/dev/null\nexit 0\n' >bin/quits
chmod +x bin/*
while IFS='|' read -r prog name status err; do
  for as in "$name" gzip; do
    [ "$as" = "$name" ] || cp "bin/$name" "bin/$as"
    opt="-I $as"
    check "$status" "" "$(printf '%b' "${err//PROG/$as}")
tar: Error is not recoverable: exiting now" with_bin $TAR -c $opt -f out.z big
  done
done <<'EOF'
fails|fails|2|squash: disk on fire\ntar: Child returned status 3
killed|killed|2|tar: PROG: Child died with signal 9
EOF
# A program that stops reading and says all is well: the write error it is.
with_bin $TAR -c -I quits -f out.z big 2>err
assert "status 2" test $? = 2
assert "the write error: $(cat err)" grep -Eqx \
  "tar: out.z: (Wrote only [0-9]+ of 10240 bytes|Cannot write): Broken pipe" err

case_begin "a decompressor killed by a signal is named"
head -c 3000000 /dev/urandom >big
$TAR -cf a.tar big
printf '#!/bin/sh\nkill -KILL $$\n' >killed
chmod +x killed
check 2 "" "tar: ./killed: Child died with signal 9
tar: Error is not recoverable: exiting now" $TAR -t -I ./killed -f a.tar

# ---------------------------------------------------------------- a full disk

MNT=$T_ROOT/mnt
mkdir -p "$MNT"
if mount -t tmpfs -o size=200k tmpfs "$MNT" 2>/dev/null; then
  case_begin "a full disk: the write error says why, and a compressor's failure is its own"
  head -c 400000 /dev/urandom >big
  for b in 1 7 20; do
    rm -f "$MNT"/*
    $TAR -c -b $b -f "$MNT/a.tar" big 2>err
    assert "status 2 (-b $b)" test $? = 2
    assert "the reason is given (-b $b): $(cat err)" grep -Eqx \
      "tar: $MNT/a.tar: (Wrote only [0-9]+ of $((b * 512)) bytes|Cannot write): No space left on device" err
  done
  if have gzip; then
    rm -f "$MNT"/*
    check 2 "" "
gzip: stdout: No space left on device
tar: Child returned status 1
tar: Error is not recoverable: exiting now" $TAR -I gzip -cf "$MNT/a.tgz" big
  fi
  rm -f "$MNT"/*
  check 2 "" "tar: $MNT/a.tgz: Cannot write: No space left on device
tar: Error is not recoverable: exiting now" $TAR -czf "$MNT/a.tgz" big
  umount "$MNT"
else
  echo "SKIP: a tmpfs cannot be mounted here (needs root and a mount namespace that allows it)"
fi

# ---------------------------------------------------------------- --tape-length

case_begin "--tape-length is a limit: no volume is larger, the archive reads back"
head -c 3000000 /dev/urandom >big
mkdir out
while read -r L b sizes; do
  rm -f v?
  check 0 "" "" $TAR -c -L $L -b $b -f v1 -f v2 -f v3 -f v4 -f v5 big
  check_out 0 "$sizes" sh -c 'stat -c %s v? | tr "\n" " " | sed "s/ \$//"'
  check 0 "" "" $TAR -x -M -b $b -f v1 -f v2 -f v3 -f v4 -f v5 -C out
  assert "the file reads back (-L $L -b $b)" cmp -s big out/big
done <<'EOF'
1025 20 1044480 1044480 921600
1000 20 1024000 1024000 962560
1030 7 1053696 1053696 896000
EOF

finish
