#!/bin/bash
# Compressed archives: each compressor by option, by magic, by suffix (-a
# and on reading), through standard input and output, through devices and
# pipes (whole records), custom programs, and failing compressors.
source "$(dirname "$0")/lib.sh"

have() { command -v "$1" >/dev/null 2>&1; }
# The formats this build reads in process, from --version.
inproc=" $($TAR --version | sed -n 's/^Compressed archives read in process: //p') "
in_process() { [[ $inproc == *" $1 "* ]]; }


# A small tree with one member big enough to span several records; one
# entry per directory keeps the member order fixed.
make_tree() {
  mkdir -p dir/sub
  seq 1 20000 >dir/sub/b
  printf 'hello\n' >top
}
tree_list='dir/
dir/sub/
dir/sub/b
top'

# Member names of a plain archive file, by Python; "-z": gzip data that may
# carry zero padding after the stream.
py_names() { py 'import gzip, io, sys, tarfile
data = open(sys.argv[-1], "rb").read()
if sys.argv[1] == "-z": data = gzip.decompress(data)
for m in tarfile.open(fileobj=io.BytesIO(data)):
    print(m.name + ("/" if m.isdir() else ""))' "$@"; }

# The first bytes of a file, in hex.
head_hex() { py 'import sys; print(open(sys.argv[1], "rb").read(int(sys.argv[2])).hex())' "$@"; }

# Run the archiver with standard input from a file.
tar_stdin() {
  local f=$1
  shift
  $TAR "$@" <"$f"
}

# program option suffix recognised-by-magic
compressors='gzip -z gz yes
bzip2 -j bz2 yes
xz -J xz yes
lzip --lzip lz yes
lzma --lzma lzma yes
lzop --lzop lzo yes
compress -Z Z yes
zstd --zstd zst yes'

while read -r prog opt suf magic; do
  if ! have "$prog"; then
    echo "skip: $prog is not installed"
    continue
  fi

  case_begin "$prog: $opt writes a stream $prog itself decompresses"
  make_tree
  check_out 0 "" $TAR -c "$opt" -f a.tar.$suf dir top
  assert "$prog -dc accepts the stream" sh -c "$prog -dc <a.tar.$suf >plain.tar"
  check_out 0 "$tree_list" py_names plain.tar

  # Read back without any option: by magic (for lzma, by the shape of its
  # header, which has no fixed magic bytes).
  check_out 0 "$tree_list" $TAR -tf a.tar.$suf
  mkdir out
  (cd out && $TAR -xf ../a.tar.$suf)
  assert "extracted tree equals the original" sh -c 'diff -r dir out/dir && cmp top out/top'

  if [ "$magic" = yes ]; then
    cp a.tar.$suf renamed.bak
    check_out 0 "$tree_list" $TAR -tf renamed.bak
  fi
  check_out 0 "$tree_list" $TAR -t "$opt" -f a.tar.$suf
done <<<"$compressors"

if have gzip; then
  case_begin "-a picks the program by the suffix; no known suffix means no compression"
  make_tree
  check_out 0 "" $TAR -caf a.tar.gz dir top
  check_out 0 "1f8b" head_hex a.tar.gz 2
  check_out 0 "" $TAR -caf a.tar dir top
  check_out 0 "$tree_list" py_names a.tar
  if have xz; then
    check_out 0 "" $TAR -caf a.txz.xz dir top
    check_out 0 "fd377a585a00" head_hex a.txz.xz 6
  fi
  if have bzip2; then
    check_out 0 "" $TAR -caf a.tbz dir top
    check_out 0 "425a68" head_hex a.tbz 3
  fi
  # The short suffixes name programs too.
  check_out 0 "" $TAR -caf plain.tgz dir top
  check_out 0 "$tree_list" $TAR -tf plain.tgz

  case_begin "-a with every suffix users type; an unknown one after .tar. is warned about"
  make_tree
  # suffix program first-bytes (lzma streams open with their properties)
  while read -r suffix prog magic; do
    if ! have "$prog"; then
      echo "skip: -a .$suffix needs $prog"
      continue
    fi
    check_out 0 "" $TAR -caf "a.$suffix" dir top
    check_out 0 "$magic" head_hex "a.$suffix" $((${#magic} / 2))
    check_out 0 "$tree_list" $TAR -tf "a.$suffix"
  done <<'ROWS'
gz gzip 1f8b
tgz gzip 1f8b
taz gzip 1f8b
Z compress 1f9d
tZ compress 1f9d
taZ compress 1f9d
bz2 bzip2 425a68
tbz bzip2 425a68
tbz2 bzip2 425a68
tz2 bzip2 425a68
xz xz fd377a585a00
txz xz fd377a585a00
lz lzip 4c5a4950
lzma lzma 5d
tlz lzma 5d
lzo lzop 894c5a4f
tzo lzop 894c5a4f
zst zstd 28b52ffd
tzst zstd 28b52ffd
ROWS
  check 0 "" "tar: a.tar.gzip: Unknown compression suffix \`gzip'; not compressing" \
    $TAR -caf a.tar.gzip dir top
  check_out 0 "$tree_list" py_names a.tar.gzip
  check 0 "" "tar: a.tar.bz: Unknown compression suffix \`bz'; compressing with gzip" \
    $TAR -cazf a.tar.bz dir top
  check_out 0 "1f8b" head_hex a.tar.bz 2
  # Other names are no mistyped compression suffix.
  check_out 0 "" $TAR -caf a.tar.gz.part dir top
  check_out 0 "" $TAR -caf backup.2027 dir top

  case_begin "reading: a first record not recognised falls back on the suffix"
  if have lzma; then
    make_tree
    check_out 0 "" $TAR -c --lzma -f a.tar.lzma dir top
    cp a.tar.lzma a.tlz
    check_out 0 "$tree_list" $TAR -tf a.tlz
  fi

  case_begin "-czf - lets gzip write standard output itself; -tzf - and -xzf - read a pipe"
  make_tree
  $TAR -czf - dir top >s.tar.gz
  assert "gzip accepts the stream" gzip -t s.tar.gz
  check_out 0 "$tree_list" py_names -z s.tar.gz
  check_out 0 "$tree_list" tar_stdin s.tar.gz -tzf -
  mkdir out
  (cd out && $TAR -xzf - <../s.tar.gz)
  assert "extracted from standard input" sh -c 'diff -r dir out/dir && cmp top out/top'
  $TAR -czf - dir top | cat >piped.tar.gz
  assert "a pipe on standard output gets a valid stream" gzip -t piped.tar.gz

  case_begin "the compressor gets the bytes -cf writes, for a table of record sizes"
  # Members around the points where the writes into the compressor grow
  # at the start, and past the largest write.
  mkdir big
  for n in 0 1 65535 65536 131073 262144 700001 1048576 2500000; do
    head -c $n /dev/urandom >big/f$n
  done
  for b in 1 3 7 20 127 2048; do
    $TAR -cf plain.tar -b$b big
    $TAR -czf a.tar.gz -b$b big
    assert "-b$b: the stream holds the plain archive" sh -c 'gzip -dc a.tar.gz | cmp - plain.tar'
    $TAR -czf - -b$b big | cat >piped.tar.gz
    assert "-b$b: so does the stream on a pipe" sh -c 'gzip -dc piped.tar.gz 2>/dev/null | cmp - plain.tar'
  done

  case_begin "a program given by -I may open its standard input by name"
  make_tree
  printf '#!/bin/sh\nexec gzip -c /dev/stdin\n' >by-name
  chmod +x by-name
  check_out 0 "" $TAR -I ./by-name -cf a.tar.gz dir top
  check_out 0 "$tree_list" py_names -z a.tar.gz

  case_begin "--backup keeps the old compressed archive, and -v says so"
  make_tree
  $TAR -czf a.tar.gz top
  # The compressor's child makes the backup while the archiver lists the
  # members, so the order of the two lines is not fixed.
  $TAR -czvf a.tar.gz --backup=numbered dir >out
  check_out 0 "Renaming \`a.tar.gz' to \`a.tar.gz.~1~'" grep Renaming out
  check_out 0 "top" $TAR -tf a.tar.gz.~1~
  assert "the new archive is whole" gzip -t a.tar.gz

  case_begin "compressed standard input without an option is read by its magic"
  make_tree
  $TAR -czf a.tar.gz dir top
  # Where this build has no decoder of its own, the option is needed.
  # stdin_check ARCHIVE PROGRAM OPTION
  stdin_check() {
    if in_process "$2"; then
      check_out 0 "$tree_list" tar_stdin "$1" -tf -
    else
      check 2 "" "tar: Archive is compressed. Use $3 option
tar: Error is not recoverable: exiting now" tar_stdin "$1" -tf -
    fi
  }
  stdin_check a.tar.gz gzip -z
  if have bzip2; then
    $TAR -cjf a.tar.bz2 dir top
    stdin_check a.tar.bz2 bzip2 -j
  fi

  case_begin "a FIFO gets whole records, the last padded with zeros, and is read back"
  make_tree
  mkfifo fifo
  timeout 60 cat fifo >dev.out &
  check_out 0 "" $TAR -czf fifo dir top
  wait
  check_out 0 "0" py 'import os; print(os.path.getsize("dev.out") % 10240)'
  check_out 0 "$tree_list" py_names -z dev.out
  timeout 60 cat dev.out >fifo &
  check_out 0 "$tree_list" $TAR -tzf fifo
  wait
  # A regular file written by gzip itself carries no padding.
  $TAR -czf direct.tar.gz dir top
  assert "no zero padding after the gzip stream" gzip -t direct.tar.gz

  case_begin "a reader that stops at the end of the archive leaves the filter behind quietly"
  echo hi >small
  # Records of 1 MiB: the end-of-archive blocks come early in the only
  # record, so gzip still has most of it to write when the listing stops,
  # and dies of SIGPIPE.
  check_out 0 "" $TAR -czf big.tar.gz -b 2048 small
  check_out 0 "small" $TAR -tzf big.tar.gz
  check_out 0 "small" $TAR -tf big.tar.gz

  case_begin "a compressed stream cut short on standard output is a failure"
  head -c 2000000 /dev/urandom >noise
  # The write into the dead gzip (whole or in part) or gzip's death by
  # SIGPIPE ends the run; which comes first is a race, the failure is not.
  $TAR -czf - noise 2>err | head -c 10 >/dev/null
  status=${PIPESTATUS[0]}
  assert "status 2 (got $status)" test "$status" = 2
  check_out 0 "tar: Error is not recoverable: exiting now" tail -n 1 err

  case_begin "-I runs any program, with no arguments to compress and -d to decompress"
  make_tree
  printf '#!/bin/sh\necho "args:$*" >>"%s/args.log"\nexec gzip "$@"\n' "$PWD" >myzip
  chmod +x myzip
  check_out 0 "" $TAR -I ./myzip -cf c.tar.gz dir top
  assert "the custom program wrote gzip data" gzip -t c.tar.gz
  check_out 0 "$tree_list" $TAR --use-compress-program=./myzip -tf c.tar.gz
  check_out 0 "args:
args:-d" cat args.log
fi

if have zstd; then
  case_begin "zstd: -a by .zst, .tzst and .tar.zst; skippable frames before the magic"
  make_tree
  for name in a.zst a.tzst a.tar.zst; do
    check_out 0 "" $TAR -caf $name dir top
    check_out 0 "28b52ffd" head_hex $name 4
    check_out 0 "$tree_list" $TAR -tf $name
  done
  # Two skippable frames (magic 50 and 5F) precede the stream; zstd itself
  # accepts this file.
  printf '\x50\x2a\x4d\x18\x03\x00\x00\x00abc\x5f\x2a\x4d\x18\x00\x00\x00\x00' >skip.bin
  cat skip.bin a.zst >skip.bak
  assert "zstd accepts the skippable frames" zstd -qt skip.bak
  check_out 0 "$tree_list" $TAR -tf skip.bak
  stdin_check skip.bak zstd --zstd
  check_out 0 "$tree_list" tar_stdin skip.bak --zstd -tf -
  # A skippable frame alone is no zstd stream.
  cp skip.bin frame-only.bak
  check 2 "" "tar: This does not look like a tar archive
tar: Exiting with failure status due to previous errors" $TAR -tf frame-only.bak

  case_begin "-I takes a program with arguments, split as the shell does, -d after them"
  make_tree
  printf '#!/bin/sh\nfor a; do printf "[%%s]" "$a" >>"%s/args.log"; done\necho >>"%s/args.log"\nexec zstd -q "$@"\n' "$PWD" "$PWD" >"my zip"
  chmod +x "my zip"
  check_out 0 "" $TAR -I "'./my zip' -19 \"-T0\" --no-progress" -cf c.zst dir top
  check_out 0 "$tree_list" $TAR -I './my\ zip -19 -T0 --no-progress' -tf c.zst
  check_out 0 "[-19][-T0][--no-progress]
[-19][-T0][--no-progress][-d]" cat args.log
  check_out 0 "$tree_list" sh -c "$TAR_BIN -I 'zstd -19 -T0' -cf - dir top | $TAR_BIN -I 'zstd -19 -T0' -tf -"
  for bad in "zstd 'open" 'zstd "open' '' '   '; do
    check 2 "" "tar: $bad: Invalid compression program
Try \`tar --help' or \`tar --usage' for more information." $TAR -I "$bad" -cf x.zst dir
  done
  check 2 "" "tar: zstd \\\\: Invalid compression program
Try \`tar --help' or \`tar --usage' for more information." $TAR -I 'zstd \' -cf x.zst dir
fi

case_begin "a compressor that fails or cannot be run ends the run"
make_tree
printf '#!/bin/sh\ncat >/dev/null\nexit 1\n' >fails
printf '#!/bin/sh\ncat >/dev/null\nkill -TERM $$\n' >killed
chmod +x fails killed
check 2 "" "tar: Child returned status 1
tar: Error is not recoverable: exiting now" $TAR -I ./fails -cf x.tar.gz dir top
check 2 "" "tar: ./killed: Child died with signal 15
tar: Error is not recoverable: exiting now" $TAR -I ./killed -cf x.tar.gz dir top
$TAR -cf plain.tar dir top
check 2 "" "tar (child): ./no-such-program: Cannot exec: No such file or directory
tar (child): Error is not recoverable: exiting now
tar: Child returned status 2
tar: Error is not recoverable: exiting now" $TAR -I ./no-such-program -tf plain.tar
check 2 "" "tar (child): no-such-program: Cannot exec: No such file or directory
tar (child): Error is not recoverable: exiting now
tar: Child returned status 2
tar: Error is not recoverable: exiting now" $TAR -I 'no-such-program -9 --fast' -tf plain.tar
if have gzip; then
  check 2 "" "tar (child): missing.tar.gz: Cannot open: No such file or directory
tar (child): Error is not recoverable: exiting now
tar: Child returned status 2
tar: Error is not recoverable: exiting now" $TAR -tzf missing.tar.gz
fi
# lzma streams carry no fixed magic, but the shape of their header tells
# them: under a name without its suffix the archive is still read.
if have lzma; then
  $TAR --lzma -cf a.tar.lzma top
  cp a.tar.lzma renamed.bak
  check_out 0 "top" $TAR -tf renamed.bak
fi

finish
