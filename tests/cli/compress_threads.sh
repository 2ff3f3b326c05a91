#!/bin/bash
# Compressed archives written in process on worker threads: every standard
# reader takes them, around the sizes where the pieces the threads work on
# begin and end; the bytes do not depend on the number of threads; the
# level and thread options; failures of the output end the run as a write
# error and leave no stream that looks complete; --remove-files waits for
# the end. bzip2 archives of many streams are read on several threads with
# the results of one.
source "$(dirname "$0")/lib.sh"

have() { command -v "$1" >/dev/null 2>&1; }
py() { python3 -c "$1" "${@:2}"; }

# The formats this build writes in process, from --version.
inproc=" $($TAR --version | sed -n 's/^Compressed archives written in process: //p') "
in_process() { [[ $inproc == *" $1 "* ]]; }

# program option python-module
formats='gzip -z gzip
bzip2 -j bz2
xz -J lzma
zstd --zstd -'

# Archives written with -b1 are the header, the data in whole blocks and
# two zero blocks: a file of N bytes makes an archive of exact size. The
# sizes sit at gzip's pieces of 256 KiB: an archive of one record, of
# exactly one piece, of one piece and one block (the smallest step an
# archive takes), of two pieces; then one that spans several bzip2 blocks
# and xz's and zstd's jobs, and long runs of one byte, which bzip2 packs
# many to a block.
make_files() {
  mkdir f
  : >f/empty
  printf 'x' >f/record
  head -c $((262144 - 1536)) /dev/urandom >f/piece
  head -c $((262144 - 1024)) /dev/urandom >f/piece_block
  head -c $((524288 - 1536)) /dev/urandom >f/two
  { head -c 3000000 /dev/urandom; seq 1 600000; } >f/large
  head -c 5000000 /dev/zero >f/runs
}

while read -r prog opt module; do
  if ! in_process "$prog"; then
    echo "skip: $prog is not written in process by this build"
    continue
  fi
  case_begin "$prog: standard readers take what $opt writes, 1 and 16 threads alike"
  make_files
  # An empty archive: no member at all, only the end blocks of one record.
  for name in empty record piece piece_block two large runs; do
    if [ "$name" = empty ]; then
      set -- -T /dev/null
    else
      set -- -b1 -C f "$name"
    fi
    $TAR -cf plain.tar "$@"
    check_out 0 "" $TAR -c "$opt" --compress-threads=1 -f one "$@"
    check_out 0 "" $TAR -c "$opt" --compress-threads=16 -f many "$@"
    check_out 0 "" $TAR -c "$opt" -f again "$@"
    assert "$name: 1 and 16 threads write the same bytes" cmp one many
    assert "$name: two runs write the same bytes" cmp one again
    if have "$prog"; then
      assert "$name: $prog -t accepts it" $prog -qt one
      assert "$name: $prog -dc gives the archive" sh -c "$prog -dc one | cmp - plain.tar"
    fi
    if [ "$module" != - ]; then
      assert "$name: Python's $module gives the archive" \
        py "import $module, sys; sys.exit(open('plain.tar','rb').read() != $module.open('one').read())"
    fi
    if have bsdtar; then
      check_out 0 "$(bsdtar -tf plain.tar)" bsdtar -tf one
    fi
    check_out 0 "$($TAR -tf plain.tar)" $TAR -tf one
  done
done <<<"$formats"

# A gigabyte through each format, when asked for (TAR_TEST_LARGE=1): it
# takes minutes.
if [ -n "${TAR_TEST_LARGE:-}" ]; then
  while read -r prog opt module; do
    in_process "$prog" || continue
    case_begin "$prog: a gigabyte, 1 and 16 threads alike, read back by $prog"
    mkdir big
    { seq 1 40000000; head -c 500000000 /dev/urandom; } | head -c 1073741824 >big/g
    $TAR -cf plain.tar big
    check_out 0 "" $TAR -c "$opt" --compress-threads=1 -f one big
    check_out 0 "" $TAR -c "$opt" --compress-threads=16 -f many big
    assert "the same bytes" cmp one many
    if have "$prog"; then
      assert "$prog -dc gives the archive" sh -c "$prog -dc one | cmp - plain.tar"
    fi
    check_out 0 "big/
big/g" $TAR -tf one
    rm -rf big one many plain.tar
  done <<<"$formats"
fi

if in_process gzip; then
  case_begin "gzip: one member with the level's flag and no name or time"
  make_files
  for level in 1 6 9; do
    check_out 0 "" $TAR -czf l$level.tgz --compress-level=$level -b1 -C f large
    assert "level $level: gzip accepts it" gzip -t l$level.tgz
  done
  # The first bytes: magic, deflate, no flags, time 0, the level's flag
  # (4 fastest, 2 best), Unix.
  check_out 0 "1f8b0800000000000403
1f8b0800000000000003
1f8b0800000000000203" sh -c 'for l in 1 6 9; do head -c 10 l$l.tgz | od -An -tx1 | tr -d " \n"; echo; done'
  assert "level 1 is larger than level 9" test "$(stat -c %s l1.tgz)" -gt "$(stat -c %s l9.tgz)"
  # One member: a single gzip stream takes the whole file and holds the
  # whole archive.
  $TAR -cf plain.tar -b1 -C f large
  assert "one member holds it all" py 'import sys, zlib
d = zlib.decompressobj(31); out = d.decompress(open(sys.argv[1], "rb").read())
sys.exit(not (d.eof and d.unused_data == b"" and out == open("plain.tar", "rb").read()))' l6.tgz

  case_begin "-I always runs the program; -a and suffixes write in process"
  make_files
  printf '#!/bin/sh\necho ran >>"%s/ran.log"\nexec gzip "$@"\n' "$PWD" >myzip
  chmod +x myzip
  check_out 0 "" $TAR -I ./myzip -cf p.tgz -C f record
  check_out 0 "ran" cat ran.log
  check_out 0 "" $TAR -caf a.tgz -C f record
  check_out 0 "" $TAR -czf z.tgz -C f record
  assert "-a by the suffix writes what -z writes" cmp a.tgz z.tgz
  check_out 0 "ran" cat ran.log
  # The null device gets the stream like any other.
  check_out 0 "" $TAR -czf /dev/null -C f two

  case_begin "a compressed stream to a device is whole records, the last padded with zeros"
  make_files
  mkfifo fifo
  timeout 60 cat fifo >dev.out &
  check_out 0 "" $TAR -czf fifo -C f two
  wait
  check_out 0 "0" py 'import os; print(os.path.getsize("dev.out") % 10240)'
  $TAR -czf file.tgz -C f two
  assert "the records hold the stream a file gets, then zeros" \
    py 'import sys
a = open("dev.out","rb").read(); b = open("file.tgz","rb").read()
sys.exit(not (a.startswith(b) and a[len(b):].count(0) == len(a) - len(b)))'
  check_out 0 "two" $TAR -tzf dev.out
fi

if in_process bzip2 && have bzip2 && have taskset; then
  case_begin "bzip2 streams read on threads give what one thread gives"
  make_files
  $TAR -cf plain.tar -C f two large runs
  # Streams cut by hand: a stream that decodes to more than a piece may
  # hold (the run of zeros), streams of many sizes, a stream start the
  # bzip2 program itself wrote in one long stream.
  split -b 700000 plain.tar part.
  for p in part.*; do bzip2 -c "$p"; done >cut.tbz
  bzip2 -c plain.tar >one.tbz
  $TAR -cjf ours.tbz -C f two large runs
  cp ours.tbz garbage.tbz
  printf 'not bzip2' >>garbage.tbz
  # A stream damaged in the middle of the archive.
  cp ours.tbz damaged.tbz
  printf 'XXXXXXXX' | dd of=damaged.tbz bs=1 seek=1500000 conv=notrunc 2>/dev/null
  # Damage in the first stream of another writer's archive.
  cp cut.tbz damaged2.tbz
  printf 'XXXXXXXX' | dd of=damaged2.tbz bs=1 seek=2000 conv=notrunc 2>/dev/null
  # Cut short in a stream past the first.
  head -c 2000000 ours.tbz >damaged3.tbz
  for a in cut.tbz one.tbz ours.tbz garbage.tbz damaged.tbz damaged2.tbz damaged3.tbz; do
    # One processor: the one-thread decoder.
    taskset -c 0 bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" -xOjf $a >one.out 2>one.err
    s1=$?
    check "$s1" "$(cat one.err)" "" bash -c 'exec -a tar "$0" "$@" 2>&1 >many.out' "$TAR_BIN" -xOjf $a
    assert "$a: the same bytes" cmp one.out many.out
    case $a in
      damaged*) ;;
      *) assert "$a: the archive's data" sh -c "\"$TAR_BIN\" -xOf plain.tar | cmp - many.out" ;;
    esac
  done
fi

if in_process bzip2 && have taskset && [ -x /usr/bin/time ]; then
  case_begin "bzip2 streams that are short and decode to much are read in bounded memory"
  # 300 streams of about 50 bytes, each 1.8 MB of zeros, all within one
  # read of the input: at most two pieces per thread may wait in memory.
  py "
import bz2, tarfile
piece = bz2.compress(bytes(1843200))
t = tarfile.TarInfo('z'); t.size = 300 * 1843200
open('runs.tbz', 'wb').write(bz2.compress(t.tobuf(tarfile.GNU_FORMAT)) + piece * 300 +
                             bz2.compress(bytes(10240)))"
  cpus=$(py 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:4])))')
  # (Freed memory the address sanitizer holds back is not the reader's.)
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0 taskset -c $cpus \
    /usr/bin/time -f %M -o peak bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" -xOjf runs.tbz |
    cmp - <(head -c 552960000 /dev/zero)
  st="${PIPESTATUS[*]}"
  assert "status $st: all the zeros" [ "$st" = "0 0" ]
  assert "peak memory $(tail -1 peak) KiB" [ "$(tail -1 peak)" -lt 150000 ]
fi

case_begin "--compress-level and --compress-threads are checked"
check 2 "" "tar: 10: Invalid compression level for gzip (1 to 9)
Try \`tar --help' or \`tar --usage' for more information." $TAR -czf a.tgz --compress-level=10 /dev/null
check 2 "" "tar: 0: Invalid compression level for bzip2 (1 to 9)
Try \`tar --help' or \`tar --usage' for more information." $TAR -cjf a.tbz --compress-level=0 /dev/null
check 2 "" "tar: 20: Invalid compression level for zstd (1 to 19)
Try \`tar --help' or \`tar --usage' for more information." $TAR -c --zstd -f a.zst --compress-level=20 /dev/null
check 2 "" "tar: \`gzip -9': Compression level cannot be set for this program
Try \`tar --help' or \`tar --usage' for more information." $TAR -I 'gzip -9' -cf a.tgz --compress-level=5 /dev/null
check 2 "" "tar: \`compress': Compression level cannot be set for this program
Try \`tar --help' or \`tar --usage' for more information." $TAR -cZf a.Z --compress-level=5 /dev/null
check 2 "" "tar: x: Invalid number of threads
Try \`tar --help' or \`tar --usage' for more information." $TAR -czf a.tgz --compress-threads=x /dev/null
check 2 "" "tar: -1: Invalid compression level
Try \`tar --help' or \`tar --usage' for more information." $TAR -czf a.tgz --compress-level=-1 /dev/null
# Reading takes no level: the option is not looked at.
$TAR -czf a.tgz -T /dev/null
check_out 0 "" $TAR -tzf a.tgz --compress-level=99

if in_process gzip && [ -e /dev/full ]; then
  case_begin "a full output ends the run as a write error of the archive"
  make_files
  check 2 "" "tar: /dev/full: Cannot write: No space left on device
tar: Error is not recoverable: exiting now" $TAR -czf /dev/full -C f large
  check 2 "" "tar: -: Cannot write: No space left on device
tar: Error is not recoverable: exiting now" bash -c 'exec -a tar "$0" "$@" >/dev/full' "$TAR_BIN" -czf - -C f large
fi

if in_process gzip && in_process bzip2; then
  case_begin "a disk that fills leaves a stream no reader takes as whole"
  make_files
  if mkdir d && mount -t tmpfs -o size=1m tmpfs d 2>/dev/null; then
    for opt in -z -j; do
      check 2 "" "tar: d/a.tar: Cannot write: No space left on device
tar: Error is not recoverable: exiting now" $TAR -c $opt -f d/a.tar -C f large
      assert "$opt: the cut stream is not complete" sh -c "! $TAR -t $opt -f d/a.tar >/dev/null 2>&1"
      rm -f d/a.tar
    done
    umount d
  else
    echo "skip: cannot mount a small tmpfs here"
  fi

  case_begin "an interrupt leaves a stream no reader takes as whole"
  make_files
  mkfifo names
  # The names come slowly: the run is still writing when it is stopped.
  (
    echo f/large
    sleep 1
    kill -INT "$(cat pid)"
    sleep 60
  ) >names &
  feeder=$!
  bash -c 'echo $$ >pid; exec -a tar "$0" "$@"' "$TAR_BIN" -czf cut.tgz -T names
  status=$?
  kill "$feeder" 2>/dev/null
  wait 2>/dev/null
  assert "killed by the interrupt (status $status)" test "$status" = 130
  assert "gzip finds the stream cut" sh -c '! gzip -t cut.tgz 2>/dev/null'

  case_begin "--remove-files removes nothing until the compressed archive is complete"
  make_files
  cp -r f g
  check 2 "" "tar: /dev/full: Cannot write: No space left on device
tar: Archive not completed; the files not yet removed were kept
tar: Error is not recoverable: exiting now" $TAR -czf /dev/full --remove-files -C g piece two large runs
  check_out 0 "empty
large
piece
piece_block
record
runs
two" ls g
  check_out 0 "" $TAR -czf ok.tgz --remove-files -C g piece two large runs
  check_out 0 "empty
piece_block
record" ls g
  check_out 0 "piece
two
large
runs" $TAR -tzf ok.tgz
fi

finish
