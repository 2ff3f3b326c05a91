#!/bin/bash
# Compressed archives read in process: the same listings, trees, messages
# and statuses as through the compressor program (forced with -I), the
# framing of each format (concatenated streams, padding, trailing data,
# several xz blocks), and damaged streams.
source "$(dirname "$0")/lib.sh"

have() { command -v "$1" >/dev/null 2>&1; }
tar_stdin() {
  local f=$1
  shift
  $TAR "$@" <"$f"
}
# Run a command with standard input from a file.
from() {
  local f=$1
  shift
  "$@" <"$f"
}
# Run a command with a file's bytes on standard input through a pipe.
piped() {
  local f=$1
  shift
  cat "$f" | "$@"
}

# The program each compression option names.
declare -A optprog=([-z]=gzip [-j]=bzip2 [-J]=xz [--zstd]=zstd [--lzip]=lzip)

# The formats this build reads in process, from --version.
inproc=" $($TAR --version | sed -n 's/^Compressed archives read in process: //p') "
in_process() { [[ $inproc == *" $1 "* ]]; }

# A tree whose big member spans many decoding slots and several records,
# and whose small members come after it.
make_tree() {
  mkdir -p dir/sub
  seq 1 400000 >dir/big
  printf 'one\n' >dir/sub/one
  ln -s one dir/sub/link
  printf 'last\n' >last
  touch -d @1000000000 dir/big dir/sub/one last
}

# Run a listing and an extraction both ways; the outputs must be equal.
# same_both_ways ARCHIVE PROGRAM [OPTIONS...]
same_both_ways() {
  local a=$1 prog=$2
  shift 2
  local s1 s2
  $TAR "$@" -tvf "$a" >in.out 2>in.err
  s1=$?
  $TAR "$@" -I "$prog" -tvf "$a" >prog.out 2>prog.err
  s2=$?
  assert "$a: listing in process is the program's" cmp -s in.out prog.out
  assert "$a: status $s1 is the program's $s2" test "$s1" = "$s2"
  assert "$a: listing is not empty" test -s in.out
  rm -rf x1 x2 && mkdir x1 x2
  $TAR "$@" -xf "$a" -C x1
  s1=$?
  $TAR "$@" -I "$prog" -xf "$a" -C x2
  s2=$?
  assert "$a: extracted tree is the program's" diff -r x1 x2
  assert "$a: extraction status $s1 is the program's $s2" test "$s1" = "$s2"
  # Compare reads the same decoded bytes.
  (cd x1 && $TAR "$@" -df "../$a" >/dev/null)
  assert "$a: -d finds no difference" test $? = 0
}

# program option suffix
formats='gzip -z gz
bzip2 -j bz2
xz -J xz
lzma --lzma lzma
zstd --zstd zst'

while read -r prog opt suf; do
  if ! have "$prog"; then
    echo "skip: $prog is not installed"
    continue
  fi
  in_process "$prog" || echo "note: $prog is read through its program in this build"

  case_begin "$prog: in process and through the program give the same results"
  make_tree
  $TAR -cf plain.tar dir last
  "$prog" -c <plain.tar >a.tar.$suf
  same_both_ways a.tar.$suf "$prog"
  same_both_ways a.tar.$suf "$prog" "$opt"
  # Two streams one after the other decode as one.
  cat a.tar.$suf a.tar.$suf >twice.$suf
  if [ "$prog" != lzma ]; then
    same_both_ways twice.$suf "$prog" "$opt"
  fi
  # Standard input, which cannot be probed for its magic.
  check_out 0 "$(cat in.out)" tar_stdin a.tar.$suf "$opt" -tvf -
  # Seeking is refused on a compressed stream, even when asked for.
  check_out 0 "$(cat in.out)" $TAR --seek -tvf a.tar.$suf

  case_begin "$prog: a cut stream and a corrupted one end the run with status 2"
  make_tree
  $TAR -cf plain.tar dir last
  "$prog" -c <plain.tar >a.tar.$suf
  size=$(stat -c %s a.tar.$suf)
  head -c $((size / 2)) a.tar.$suf >cut.$suf
  cp a.tar.$suf bad.$suf
  # Bytes in the middle of the stream overwritten.
  printf 'XXXXXXXXXXXXXXXX' | dd of=bad.$suf bs=1 seek=$((size / 3)) conv=notrunc 2>/dev/null
  for f in cut bad; do
    rm -rf x && mkdir x
    $TAR "$opt" -xf $f.$suf -C x 2>err
    status=$?
    assert "$prog $f: status 2 (got $status)" test "$status" = 2
    check_out 0 "tar: Error is not recoverable: exiting now" tail -n 1 err
    if in_process "$prog"; then
      reason=$([ $f = cut ] && echo "Unexpected end of input" || echo "Compressed data is corrupt")
      # Garbage decoded before the damage is seen may draw other messages.
      check_out 0 "tar: $f.$suf: $reason" grep -F "tar: $f.$suf:" err
    fi
    # The members after the damage are not extracted.
    assert "$prog $f: nothing after the damage" test ! -e x/last
  done
done <<<"$formats"

if have gzip; then
  case_begin "gzip: members, padding and trailing data after the last member"
  make_tree
  $TAR -cf one.tar dir/sub
  $TAR -cf two.tar last
  # Two members, the first holding the start of the archive only.
  { head -c 20480 one.tar | gzip -c; tail -c +20481 one.tar | gzip -c; } >members.tgz
  check_out 0 "dir/sub/
dir/sub/one
dir/sub/link" $TAR -tf members.tgz
  { gzip -c <one.tar; head -c 4096 /dev/zero; } >zeros.tgz
  same_both_ways zeros.tgz gzip
  { gzip -c <one.tar; printf 'garbage\n'; } >garbage.tgz
  if in_process gzip; then
    check 2 "dir/sub/
dir/sub/one
dir/sub/link" "tar: garbage.tgz: decompression OK, trailing garbage ignored
tar: Error is not recoverable: exiting now" $TAR -tf garbage.tgz
  fi
  # The program path reports the same text, as gzip's own.
  check 2 "dir/sub/
dir/sub/one
dir/sub/link" "
gzip: stdin: decompression OK, trailing garbage ignored
tar: Child returned status 2
tar: Error is not recoverable: exiting now" $TAR -I gzip -tf garbage.tgz
  # A second member that is not gzip after all.
  { gzip -c <one.tar; printf '\037\213junk'; } >badmember.tgz
  $TAR -tf badmember.tgz >/dev/null 2>err
  assert "a damaged second member is status 2" test $? = 2
fi

if have gzip; then
  case_begin "gzip: header fields, member boundaries anywhere, checksums and length"
  seq 1 100000 >f
  touch -d @1000000000 f
  $TAR -cf p.tar f
  # Members written by hand: gzip cannot write the optional header fields,
  # reserved flags or wrong trailers.
  py '
import struct, zlib
data = open("p.tar", "rb").read()
def member(d, flags=0, extra=b"xy\x02\x00ab", name=b"name", comment=b"note"):
    h = bytearray(b"\x1f\x8b\x08" + bytes([flags]) + b"\x00" * 5 + b"\xff")
    if flags & 4: h += struct.pack("<H", len(extra)) + extra
    if flags & 8: h += name + b"\x00"
    if flags & 16: h += comment + b"\x00"
    if flags & 2: h += struct.pack("<H", zlib.crc32(bytes(h)) & 0xFFFF)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return bytes(h) + c.compress(d) + c.flush() + struct.pack("<II", zlib.crc32(d), len(d))
def write(name, b): open(name, "wb").write(b)
good = member(data)
write("fields.gz", member(data, flags=2 | 4 | 8 | 16))
# Members of 1, 10, 37, ... bytes: their ends fall at every kind of place
# in the input and decoded buffers, an empty member among them.
out, i, n = member(b""), 0, 1
while i < len(data):
    out += member(data[i:i + n]); i += n; n = n * 3 + 7
write("many.gz", out)
b = bytearray(good); b[-8] ^= 1; write("crc.gz", b)
b = bytearray(good); b[-3] ^= 1; write("length.gz", b)
b = bytearray(member(data, flags=2)); b[10] ^= 1; write("hcrc.gz", b)
write("reserved.gz", member(data, flags=0x20))
write("cutlength.gz", good[:-2])
'
  $TAR -tvf p.tar >want
  for f in fields many; do
    same_both_ways $f.gz gzip
    assert "$f: the archive's listing" cmp -s want in.out
    # From a pipe in small pieces: each read ends somewhere else.
    check_out 0 "$(cat want)" sh -c "dd if=$f.gz bs=3 status=none | \"\$0\" -tvzf -" "$TAR_BIN"
  done
  # name, the reason given in process
  while read -r f reason; do
    $TAR -tvf $f.gz >in.out 2>in.err
    s1=$?
    $TAR -I gzip -tvf $f.gz >prog.out 2>/dev/null
    s2=$?
    assert "$f: status 2 both ways ($s1, $s2)" test "$s1$s2" = 22
    assert "$f: listing in process is the program's" cmp -s in.out prog.out
    if in_process gzip; then
      check_out 0 "tar: $f.gz: $reason" grep -F "tar: $f.gz:" in.err
    fi
  done <<'ROWS'
crc Compressed data is corrupt
length Compressed data is corrupt
hcrc Compressed data is corrupt
reserved Compressed data is corrupt
cutlength Unexpected end of input
ROWS
fi

if have bzip2 && in_process bzip2; then
  case_begin "bzip2: trailing data after the last stream is a warning, as bzip2 has it"
  make_tree
  $TAR -cf one.tar last
  { bzip2 -c <one.tar; printf 'garbage\n'; } >garbage.tbz
  check 0 "last" "tar: garbage.tbz: trailing garbage after EOF ignored" $TAR -tf garbage.tbz
fi

if have xz; then
  case_begin "xz: a stream of several blocks, and padding after it"
  make_tree
  $TAR -cf plain.tar dir last
  xz -T2 --block-size=65536 -c <plain.tar >blocks.txz
  blocks=$(xz --robot -l blocks.txz | awk '$1 == "totals" { print $3 }')
  assert "several blocks ($blocks)" test "$blocks" -gt 1
  same_both_ways blocks.txz xz
  { xz -c <plain.tar; head -c 64 /dev/zero; } >padded.txz
  same_both_ways padded.txz xz
fi

if have zstd; then
  case_begin "zstd: a skippable frame before the data"
  make_tree
  $TAR -cf plain.tar last
  { printf '\x50\x2a\x4d\x18\x04\x00\x00\x00skip'; zstd -q -c <plain.tar; } >skip.tzst
  check_out 0 "last" $TAR --zstd -tf skip.tzst
  check_out 0 "last" $TAR -tf skip.tzst
fi
if have zstd && in_process zstd; then
  case_begin "zstd: zero padding after the last frame is not trailing garbage"
  make_tree
  $TAR -cf plain.tar last
  # The record padding written to remote archives and devices; other
  # bytes after it are still an error.
  { zstd -q -c <plain.tar; head -c 9000 /dev/zero; } >padded.tzst
  check_out 0 "last" $TAR -tf padded.tzst
  { zstd -q -c <plain.tar; head -c 700 /dev/zero; printf x; head -c 700 /dev/zero; } >junk.tzst
  check 2 "last" "tar: junk.tzst: File format not recognized
tar: Error is not recoverable: exiting now" $TAR -tf junk.tzst
fi

if have gzip && in_process gzip; then
  case_begin "-I names the program even for a format read in process"
  make_tree
  $TAR -czf a.tgz last
  mkdir bin
  printf '#!/bin/sh\necho ran >>"%s/ran"\nexec %s "$@"\n' "$PWD" "$(command -v gzip)" >bin/gzip
  chmod +x bin/gzip
  check_out 0 "last" env PATH="$PWD/bin:$PATH" "$TAR_BIN" -tzf a.tgz
  assert "-z alone runs no program" test ! -e ran
  check_out 0 "last" env PATH="$PWD/bin:$PATH" "$TAR_BIN" -I gzip -tf a.tgz
  check_out 0 "ran" cat ran
  # A file that does not start like gzip, nor like anything else known,
  # is the program's to judge.
  head -c 20000 /dev/zero >zeros
  check 2 "" "
gzip: stdin: not in gzip format
tar: Child returned status 1
tar: Error is not recoverable: exiting now" $TAR -tzf zeros
fi

# Programs of these names that only record that they ran: what is read in
# process never reaches them.
fake_programs() {
  mkdir -p bin
  for p in gzip bzip2 xz lzma zstd; do
    printf '#!/bin/sh\necho %s >>"%s/ran"\nexit 1\n' "$p" "$PWD" >bin/$p
    chmod +x bin/$p
  done
}
# tar with the fake programs first on the search path.
faked() { (PATH="$PWD/bin:$PATH" exec -a tar "$TAR_BIN" "$@"); }

case_begin "standard input, pipes and FIFOs: each format by its magic, read in process"
make_tree
$TAR -cf plain.tar dir last
$TAR -tvf plain.tar >want
echo small >small
$TAR -cf small.tar small
fake_programs
mkfifo fifo
# lzma streams have no magic: they are known by the shape of their header.
for prog in gzip bzip2 xz lzma zstd; do
  if ! have "$prog" || ! in_process "$prog"; then
    echo "skip: $prog is not read in process in this build"
    continue
  fi
  "$prog" -c <plain.tar >a.$prog
  "$prog" -c <small.tar >s.$prog
  # A file named with no suffix is known by its data alone.
  check_out 0 "small" faked -tf s.$prog
  # From a file, from a pipe, and with records of one block and of 1 MiB,
  # so that the bytes read to look for the magic are less or more than the
  # decoder reads at a time.
  for b in 20 1 2048; do
    check_out 0 "$(cat want)" tar_stdin a.$prog -b $b -tvf -
    check_out 0 "$(cat want)" piped a.$prog $TAR -b $b -tvf -
  done
  # A stream shorter than a record: all of it is in the first read.
  check_out 0 "small" piped s.$prog $TAR -tf -
  rm -rf x && mkdir x
  check_out 0 "" piped a.$prog faked -xf - -C x
  assert "$prog: extracted from a pipe" sh -c 'diff -r dir x/dir && cmp last x/last'
  # A FIFO by name is read once, from the descriptor already open.
  timeout 60 cat a.$prog >fifo &
  check_out 0 "$(cat want)" faked -tvf fifo
  wait
  timeout 60 cat a.$prog >fifo &
  check_out 0 "$(cat want)" from fifo faked -tvf -
  wait
done
assert "no compression program ran" test ! -e ran

case_begin "standard input and FIFOs: formats without a decoder here still need their option"
make_tree
$TAR -cf plain.tar dir last
mkfifo fifo
# program option
while read -r prog opt; do
  if ! have "$prog" || in_process "$prog"; then
    echo "skip: $prog is not installed or is read in process"
    continue
  fi
  "$prog" -c <plain.tar >a.$prog
  check 2 "" "tar: Archive is compressed. Use $opt option
tar: Error is not recoverable: exiting now" piped a.$prog $TAR -tf -
  timeout 60 cat a.$prog >fifo &
  check 2 "" "tar: Archive is compressed. Use $opt option
tar: Error is not recoverable: exiting now" $TAR -tf fifo
  wait
  check_out 0 "$($TAR -tf plain.tar)" piped a.$prog $TAR $opt -tf -
done <<'ROWS'
lzip --lzip
lzop --lzop
compress -Z
ROWS

case_begin "an option that does not match the data's magic: the data's format is used"
make_tree
$TAR -cf plain.tar dir last
names=$($TAR -tf plain.tar)
# archive-program option
while read -r prog opt; do
  have "$prog" || { echo "skip: $prog is not installed"; continue; }
  # cat: a plain archive.
  if [ "$prog" = cat ]; then cp plain.tar a.cat; else "$prog" -c <plain.tar >a.$prog; fi
  for how in file pipe; do
    if [ $how = file ]; then
      name=a.$prog
      run() { $TAR "$opt" -tf a.$prog; }
    else
      name=-
      # The magic is looked at on a pipe only when the option's own format
      # is read here too; otherwise its program gets the bytes unread.
      in_process "$prog" || [ "$prog" = cat ] || continue
      in_process "${optprog[$opt]}" || continue
      run() { piped a.$prog $TAR "$opt" -tf -; }
    fi
    if [ "$prog" = cat ]; then
      msg="tar: $name: Archive is not compressed with ${optprog[$opt]}; reading it as it is"
    else
      msg="tar: $name: Archive is compressed with $prog, not ${optprog[$opt]}; using $prog"
    fi
    check 0 "$names" "$msg" run
  done
done <<'ROWS'
xz -z
gzip -j
zstd -J
bzip2 --zstd
lzip -z
cat -z
cat -J
ROWS
# On a pipe, a format without a decoder here cannot be handed to its
# program: the bytes are read.
if have lzip && ! in_process lzip && in_process gzip; then
  lzip -c <plain.tar >a.lzip
  check 2 "" "tar: Archive is compressed. Use --lzip option
tar: Error is not recoverable: exiting now" piped a.lzip $TAR -z -tf -
fi
# -I is always obeyed.
if have gzip && have xz; then
  xz -c <plain.tar >a.xz
  check 2 "" "
gzip: stdin: not in gzip format
tar: Child returned status 1
tar: Error is not recoverable: exiting now" $TAR -I gzip -tf a.xz
fi

finish
