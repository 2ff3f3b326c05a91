#!/bin/bash
# Multi-volume archives (-M, -L, -F, --volno-file) and volume labels (-V).
source "$(dirname "$0")/lib.sh"

T0=1262347200
BEL=$'\a'

# mk NAME SIZE: a file of SIZE bytes whose content differs per name.
mk() {
  mkdir -p "$(dirname "$1")"
  py "import sys
n, s = sys.argv[1], int(sys.argv[2])
seed = sum(n.encode())
open(n, 'wb').write(bytes((i * 7 + seed) % 251 for i in range(s)))" "$1" "$2"
  touch -d @$T0 "$1"
}

# feed TEXT CMD...: run CMD with TEXT (printf %b escapes) on standard input.
feed() {
  local text=$1
  shift
  printf '%b' "$text" | "$@"
}

vols() { for i in $(seq 1 "$1"); do printf ' -f v%d.tar' "$i"; done; }

# Name, typeflag, size and offset fields of a volume's first header.
cont_header() {
  py "import sys
b = open(sys.argv[1], 'rb').read(512)
print(b[:100].rstrip(b'\0').decode(), chr(b[156]), int(b[124:136].strip(b'\0 ') or b'0', 8),
      int(b[369:381].strip(b'\0 ') or b'0', 8))" "$1"
}

# ---------------------------------------------------------------- round trips

# Sizes chosen so that volume ends fall in member data, on a member's header,
# just after a member, inside the end-of-archive blocks, and so that a member
# ends in the blocks that a switch carries over to the following volume.
for fmt in kvt posix; do
  for sizes in "25000 3000 12000" "9216 0 9728" "9728 512 9728 100" "10752 9216 8704" \
    "512 19968 1" "20480 0" "1 1 1"; do
    case_begin "$fmt: -M -L 10 over several -f names keeps every file whole ($sizes)"
    names=""
    i=0
    for s in $sizes; do
      i=$((i + 1))
      mk src/f$i "$s"
      names="$names src/f$i"
    done
    V=$(vols 9)
    check 0 "" "" $TAR -c -H $fmt -M -L 10 $V $names
    check_out 0 "$(printf '%s\n' $names)" $TAR -t -M $V
    mkdir out
    check 0 "" "" $TAR -x -M $V -C out
    for n in $names; do assert "$n restored" cmp -s "$n" "out/$n"; done
    for v in v*.tar; do
      sz=$(stat -c %s "$v")
      assert "$v holds at most one 10 KiB record" test "$sz" = 0 -o "$sz" = 10240
    done
  done
done

for fmt in kvt posix; do
  case_begin "$fmt: one-block records: a volume is read on when its record is used up"
  mk src/a 5000
  mk src/b 1000
  mk src/c 513
  V=$(vols 20)
  check 0 "" "" $TAR -c -H $fmt -b 1 -L 3 -M $V src
  mkdir out
  check 0 "" "" $TAR -x -b 1 -M $V -C out
  for n in a b c; do assert "$n restored" cmp -s src/$n out/src/$n; done
done

case_begin "sparse members cross volumes in every format that stores them"
py "
import os
with open('sparse', 'wb') as f:
    for off in (0, 100000, 300000):
        f.seek(off)
        f.write(bytes((i * 13) % 251 for i in range(12000)))
    f.truncate(400000)"
for fmt in oldkvt kvt posix; do
  rm -rf v*.tar out
  mkdir out
  check 0 "" "" $TAR -c -S -H $fmt -M -L 10 $(vols 6) sparse
  assert "$fmt: several volumes" test -s v3.tar
  check 0 "" "" $TAR -x -M $(vols 6) -C out
  assert "$fmt: restored" cmp -s sparse out/sparse
  check 0 "" "" $TAR -d -M $(vols 6)
done

case_begin "zero data filling a volume is not mistaken for the end of the archive"
head -c 9728 /dev/zero >zeros
check 0 "" "" $TAR -c -M -L 10 $(vols 3) zeros
assert "the end-of-archive blocks get a volume of their own" test -s v2.tar
check_out 0 "zeros" $TAR -t -M $(vols 3)
mk big 25000
check 0 "" "" $TAR -c -M -L 10 $(vols 4) big
assert "no volume for padding alone" test ! -e v4.tar

case_begin "appending to a multi-volume archive goes on to a new volume"
mk big 25000
mk small 3000
$TAR -c -M -L 10 $(vols 3) big
check 0 "" "" $TAR -r -M -L 10 $(vols 4) small
check_out 0 "big
small" $TAR -t -M $(vols 4)
mkdir out
check 0 "" "" $TAR -x -M $(vols 4) -C out
assert "restored" cmp -s small out/small

case_begin "a cut member: the next volume starts with its continuation header"
mk big 25000
check 0 "" "" $TAR -c -M -L 10 -f v1.tar -f v2.tar -f v3.tar big
check_out 0 "big M 15272 9728" cont_header v2.tar
check_out 0 "big M 5544 19456" cont_header v3.tar
check 2 "M--------- 0/0           15272 1970-01-01 00:00 big--Continued at byte 9728--" \
  "tar: Unexpected EOF in archive
tar: Error is not recoverable: exiting now" $TAR -tvf v2.tar
check_out 0 "big" $TAR -tf v3.tar
mkdir x
check 2 "" "tar: big: Cannot extract -- file is continued from another volume
tar: Exiting with failure status due to previous errors" $TAR -xf v3.tar -C x
assert "nothing extracted from a lone continuation" test -z "$(ls x)"

case_begin "reading on from a middle volume: the continued member still matches the next volume"
mk big 25000
mk after 3000
check 0 "" "" $TAR -c -M -L 10 -f v1.tar -f v2.tar -f v3.tar -f v4.tar big after
check_out 0 "big
after" $TAR -t -M -f v2.tar -f v3.tar -f v4.tar
mkdir x
check 2 "" "tar: big: Cannot extract -- file is continued from another volume
tar: Exiting with failure status due to previous errors" $TAR -x -M -f v2.tar -f v3.tar -f v4.tar -C x
check 0 "" "" cmp after x/after
# posix: the continued part is a member of its own, named after the file.
rm -rf v*.tar x
mkdir -p x d
mv big d/big
check 0 "" "" $TAR -c -M -L 10 -H posix $(vols 6) d/big after
check 0 "" "" $TAR -x -M --warning=no-timestamp -f v2.tar -f v3.tar -f v4.tar -f v5.tar -f v6.tar -C x
check 0 "" "" cmp after x/after
check_out 0 "ok" py "import glob
a = open('d/big', 'rb').read()
b = open(glob.glob('x/d/KVTFileParts.*/big.1')[0], 'rb').read()
print('ok' if 9216 < len(b) < len(a) and a.endswith(b) else 'differs')"

case_begin "posix: the continued part is a regular member behind volume records"
mk big 25000
check 0 "" "" $TAR -c -H posix -M -L 10 $(vols 4) big
check_out 0 "big" $TAR -t -M $(vols 4)
check_out 0 "ok" py "
import tarfile, os
t = tarfile.open('v3.tar')
g = t.pax_headers
m = t.next()
assert g['KVT.volume.filename'] == 'big', g
assert g['KVT.volume.size'] == str(m.size), (g, m.size)
assert int(g['KVT.volume.offset']) + m.size == 25000, g
assert m.name == './KVTFileParts.%s/big.2' % m.name.split('.')[2].split('/')[0], m.name
print('ok')"

case_begin "a long name is cut in the kvt continuation header and still matches"
d=$(printf 'd%.0s' $(seq 1 60))
mk "$d/$d/file" 25000
long="$d/$d/file"
check 0 "" "tar: $long: file name too long to be stored in a KVT multivolume header, truncated
tar: $long: file name too long to be stored in a KVT multivolume header, truncated" \
  $TAR -c -M -L 10 $(vols 3) "$long"
mkdir out
check 0 "" "tar: \`$long' is possibly continued on this volume: header contains truncated name
tar: \`$long' is possibly continued on this volume: header contains truncated name" \
  $TAR -x -M $(vols 3) -C out
assert "restored" cmp -s "$long" "out/$long"

# ---------------------------------------------------------------- the prompt

case_begin "two names and a third volume: the user is asked, n gives a new name"
mk big 25000
check 0 "" "${BEL}Prepare volume #3 for \`v1.tar' and hit return: " \
  feed 'n v3.tar\n' $TAR -c -M -L 10 -f v1.tar -f v2.tar big
check_out 0 "big M 5544 19456" cont_header v3.tar
check 0 "big" "${BEL}Prepare volume #3 for \`v1.tar' and hit return: " \
  feed 'n  v3.tar\n' $TAR -t -M -f v1.tar -f v2.tar
mkdir out
check 0 "" "${BEL}Prepare volume #3 for \`v1.tar' and hit return: " \
  feed 'nv3.tar\n' $TAR -x -M -f v1.tar -f v2.tar -C out
assert "restored" cmp -s big out/big

case_begin "standard input as the first volume, files for the rest"
mk big 25000
$TAR -c -M -L 10 $(vols 3) big
stdin_from() {
  local f=$1
  shift
  "$@" <"$f"
}
check_out 0 "big" stdin_from v1.tar $TAR -t -M -f - -f v2.tar -f v3.tar

case_begin "y reuses the names in turn: the third volume goes to the first name"
mk big 25000
check 0 "" "${BEL}Prepare volume #3 for \`v1.tar' and hit return: " \
  feed 'y\n' $TAR -c -M -L 10 -f v1.tar -f v2.tar big
check_out 0 "big M 5544 19456" cont_header v1.tar

case_begin "prompt commands: help, bad input, empty name, restricted shell"
mk big 25000
P="${BEL}Prepare volume #3 for \`v1.tar' and hit return: "
check 0 "" "$P n name        Give a new file name for the next (and subsequent) volume(s)
 q             Abort tar
 y or newline  Continue operation
 !             Spawn a subshell
 ?             Print this list
${P}Invalid input. Type ? for help.
${P}File name not specified. Try again.
$P" feed '?\nwhat\nn \t\n\n' $TAR -c -M -L 10 -f v1.tar -f v2.tar big
check 0 "" "$P n name        Give a new file name for the next (and subsequent) volume(s)
 q             Abort tar
 y or newline  Continue operation
 ?             Print this list
${P}Invalid input. Type ? for help.
$P" feed '?\n!\nY\n' $TAR --restrict -c -M -L 10 -f v1.tar -f v2.tar big
assert "no shell under --restrict" test ! -e spawned

case_begin "! runs the shell named by SHELL, then asks again"
mk big 25000
printf '#!/bin/sh\necho "$*" >spawned\n' >sh.sh
chmod +x sh.sh
shell_tar() { (export SHELL="$PWD/sh.sh" && run_tar "$@"); }
check 0 "" "${BEL}Prepare volume #3 for \`v1.tar' and hit return: ${BEL}Prepare volume #3 for \`v1.tar' and hit return: " \
  feed '!\nn v3.tar\n' shell_tar -c -M -L 10 -f v1.tar -f v2.tar big
check_out 0 "-i" cat spawned
check_out 0 "big" $TAR -t -M -f v1.tar -f v2.tar -f v3.tar

case_begin "end of input or q at the prompt stops the run; only writers warn of an incomplete archive"
mk big 25000
P="${BEL}Prepare volume #3 for \`v1.tar' and hit return: "
check 2 "" "${P}tar: EOF where user reply was expected
tar: WARNING: Archive is incomplete
tar: Error is not recoverable: exiting now" $TAR -c -M -L 10 -f v1.tar -f v2.tar big
check 2 "" "${P}tar: No new volume; exiting.

tar: WARNING: Archive is incomplete
tar: Error is not recoverable: exiting now" feed 'q\n' $TAR -c -M -L 10 -f v1.tar -f v2.tar big
feed 'n v3.tar\n' $TAR -c -M -L 10 -f v1.tar -f v2.tar big 2>/dev/null
check 2 "big" "${P}tar: EOF where user reply was expected
tar: Error is not recoverable: exiting now" $TAR -t -M -f v1.tar -f v2.tar
check 2 "" "${P}tar: No new volume; exiting.

tar: big: Extraction cut short
tar: Error is not recoverable: exiting now" feed 'q\n' $TAR -x -M -f v1.tar -f v2.tar

case_begin "a volume out of sequence or of another archive is refused and asked for again"
mk big 25000
mk other 100
$TAR -cf other.tar other
$TAR -c -M -L 10 $(vols 3) big
check 0 "big" "tar: This volume is out of sequence (25000 - 15272 != 19456)
${BEL}Prepare volume #2 for \`v1.tar' and hit return: ${BEL}Prepare volume #3 for \`v3.tar' and hit return: " \
  feed 'n v2.tar\ny\n' $TAR -t -M -f v1.tar -f v3.tar
check 0 "big" "tar: \`big' is not continued on this volume
tar: This volume is out of sequence (25000 - 15272 != 19456)
${BEL}Prepare volume #2 for \`v1.tar' and hit return: ${BEL}Prepare volume #3 for \`other.tar' and hit return: " \
  feed 'n v2.tar\nn v3.tar\n' $TAR -t -M -f v1.tar -f other.tar -f v3.tar
mkdir alt
mk alt/big 30000
(cd alt && $TAR -c -M -L 10 $(vols 4) big)
check 0 "big" "tar: \`big' is the wrong size (25000 != 20272 + 9728)
${BEL}Prepare volume #2 for \`v1.tar' and hit return: ${BEL}Prepare volume #3 for \`alt/v2.tar' and hit return: " \
  feed 'n v2.tar\nn v3.tar\n' $TAR -t -M -f v1.tar -f alt/v2.tar

# ---------------------------------------------------------------- scripts and numbers

case_begin "--info-script names each next volume; it sees the volume number and the volno file"
mk big 25000
# bash: dash takes no descriptor above 9, which TAR_FD is when the caller
# left descriptors open.
cat >next.sh <<'EOF'
#!/bin/bash
echo "$TAR_VOLUME $TAR_ARCHIVE $(cat volno 2>/dev/null)" >>log
echo "v$TAR_VOLUME.tar" >&$TAR_FD
EOF
chmod +x next.sh
check 0 "" "" $TAR -c -F ./next.sh --volno-file=volno -L 10 -f v1.tar big
check_out 0 "2 v1.tar 1
3 v2.tar 2" cat log
check_out 0 "3" cat volno
check_out 0 "big M 5544 19456" cont_header v3.tar
mkdir out
check 0 "" "" $TAR -x -F ./next.sh -f v1.tar -C out
assert "restored" cmp -s big out/big

case_begin "a failing --info-script is fatal"
mk big 25000
printf '#!/bin/sh\nexit 3\n' >fail.sh
chmod +x fail.sh
check 2 "" "tar: \`./fail.sh' command failed
tar: Error is not recoverable: exiting now" $TAR -c -F ./fail.sh -L 10 -f v1.tar big

case_begin "--volno-file: the number starts from the file and is kept at the end"
mk big 25000
echo 7 >volno
check 0 "" "${BEL}Prepare volume #9 for \`v1.tar' and hit return: " \
  feed 'n v3.tar\n' $TAR -c -M -L 10 --volno-file=volno -f v1.tar -f v2.tar big
check_out 0 "9" cat volno
check_out 0 "big" $TAR -t -M --volno-file=new -f v1.tar -f v2.tar -f v3.tar
check_out 0 "3" cat new
for junk in junk -3 99999999999 2147483648; do
  echo "$junk" >bad
  check 2 "" "tar: bad: contains invalid volume number
tar: Error is not recoverable: exiting now" $TAR -t -M --volno-file=bad -f v1.tar
done

# ---------------------------------------------------------------- labels

case_begin "--label with -M names each volume; reading matches the pattern without the number"
mk big 25000
check 0 "" "" $TAR -c -M -L 10 -V Backup $(vols 3) big
check_out 0 "Backup Volume 1 V 0 0" cont_header v1.tar
check_out 0 "Backup Volume 2 V 0 0" cont_header v2.tar
check_out 0 "Backup Volume 3
big" $TAR -tf v3.tar
check_out 0 "Backup Volume 1
big" $TAR -t -M -V 'Back*' $(vols 3)
check_out 0 "Backup Volume 1
big" $TAR -t -M -V 'Backup' $(vols 3)
check 2 "" "tar: Volume \`Backup Volume 1' does not match \`Backup'
tar: Error is not recoverable: exiting now" $TAR -t -V Backup -f v1.tar
check 2 "" "tar: Volume \`Backup Volume 1' does not match \`Other'
tar: Error is not recoverable: exiting now" $TAR -t -M -V Other $(vols 3)
$TAR -cf plain.tar big
check 2 "" "tar: Archive not labeled to match \`Backup'
tar: Error is not recoverable: exiting now" $TAR -t -V Backup -f plain.tar

case_begin "posix: the label of each volume is a global record"
mk big 25000
check 0 "" "" $TAR -c -H posix -M -L 10 -V Backup $(vols 4) big
check_out 0 "Backup Volume 1
Backup Volume 2" py "
import tarfile
for v in ('v1.tar', 'v2.tar'):
    print(tarfile.open(v).pax_headers['KVT.volume.label'])"
check_out 0 "Backup Volume 1
big" $TAR -t -M -V 'Backup' $(vols 4)
check 2 "" "tar: Volume \`Backup Volume 2' does not match \`Other'
tar: Error is not recoverable: exiting now" $TAR -t -V Other -f v2.tar

case_begin "-C does not move later volumes or the volno file into that directory"
mkdir src out
mk src/a 25000
mk src/b 9000
check 0 "" "" $TAR -c -M -L 10 --volno-file=volno $(vols 5) -C src a -C . b
assert "no volume under src" test "$(ls src)" = "a
b"
assert "the volumes beside the first" test -s v2.tar -a -s v3.tar
check_out 0 "4" cat volno
check 0 "" "" $TAR -x -M $(vols 5) -C out
for n in a b; do assert "$n restored" cmp -s "src/$n" "out/$n"; done

# ---------------------------------------------------------------- refusals

case_begin "multi-volume archives cannot be verified or compressed"
mk big 100
check 2 "" "tar: Cannot verify multi-volume archives
Try \`tar --help' or \`tar --usage' for more information." $TAR -c -M -W -f v1.tar big
check 2 "" "tar: Cannot use multi-volume compressed archives
Try \`tar --help' or \`tar --usage' for more information." $TAR -c -z -M -f v1.tar big
check 2 "" "tar: Cannot use multi-volume compressed archives
Try \`tar --help' or \`tar --usage' for more information." $TAR -t -j -L 10 -f v1.tar

finish
