#!/bin/bash
# The remote tape server spoken to directly, and tar reaching archives named
# host:file through a stand-in remote shell that runs the server here.
source "$(dirname "$0")/lib.sh"

# feed TEXT [OPTION...]: the server with TEXT (printf %b escapes) as input.
feed() {
  local text=$1
  shift
  printf '%b' "$text" | run_tpx "$@"
}

# A remote shell as tar starts it: host, optionally -l USER, then the command.
# It records its arguments and runs the command here.
cat >"$T_ROOT/rsh" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >>rsh.args
shift
if [ "$1" = -l ]; then shift 2; fi
exec "$@"
EOF
# The server with a protocol trace in the working folder. Trace lines are
# written before each reply, so the trace is whole once tar has its answer.
cat >"$T_ROOT/tpx-trace" <<EOF
#!/bin/sh
exec "$TPX_BIN" --debug=10 --debug-file=trace
EOF
chmod +x "$T_ROOT/rsh" "$T_ROOT/tpx-trace"
REMOTE=(--rsh-command="$T_ROOT/rsh" --tpx-command="$TPX_BIN")
TRACED=(--rsh-command="$T_ROOT/rsh" --tpx-command="$T_ROOT/tpx-trace")

# The end of a trace before the server sees the connection go; whether it
# has seen it yet when tar ends depends on timing.
after_close() { grep -v '^reached EOF$' trace | tail -2; }
names() { py "import tarfile,sys; print('\n'.join(tarfile.open(sys.argv[1]).getnames()))" "$1"; }

# ---------------------------------------------------------------- server

case_begin "server: open, read, seek and close"
printf '0123456789abcdef' >data
check_out 0 "A0
A4
0123A16
A10
A6
abcdefA0" feed 'Odata\nO_RDONLY\nR4\nL0\nSEEK_END\nL-6\n1\nR100\nC\n'
# Keyword and digit directions, and the prefix being optional.
check_out 0 "A0
A3
A5
A5
A7
A0" feed 'Odata\nRDONLY\nL3\n0\nL2\nSEEK_CUR\nL5\nSET\nL-9\nEND\nC\n'
check_out 0 "A0
A0
A10
A2
abA0" feed 'Odata\nO_RDONLY\nR0\nL10\n0\nR2\n'

case_begin "server: open flags, in every accepted form"
# Each flags line opens f for writing, creating it.
while IFS= read -r flags; do
  rm -f f
  check_out 0 "A0
A2
A0" feed "Of\n$flags\nW2\nokC\n"
  check_out 0 "ok" cat f
done <<'EOF'
O_RDWR|O_CREAT
RDWR | CREAT
	O_WRONLY |CREAT|O_TRUNC 
66
2|64
65 O_WRONLY|O_CREAT
0 O_WRONLY|O_CREAT
EOF
# The client's form is decided by its keywords: a number that disagrees
# with them does not make a read-only open writable.
check_out 0 "A0
E9
Bad file descriptor
A0" feed 'Of\n65 O_RDONLY\nW1\nxC\n'
printf 'old contents' >g
check_out 0 "A0
A3
A0" feed 'Og\nWRONLY|TRUNC\nW3\nnewC\n'
check_out 0 "new" cat g

case_begin "server: bad open flags and failed opens"
for flags in 'O_RDWR,O_CREAT' 'O_BOGUS' 'RDWRX' 'O_RDWR|' '' '99999999999' 'O_RDWR CREAT'; do
  check_out 0 "E22
invalid open mode" feed "Ox\n$flags\n"
done
assert "nothing created" test ! -e x
check_out 0 "E2
No such file or directory" feed 'Onothere\nO_RDONLY\n'
# A name with a NUL in it would open some other file.
printf 'x' >data
check_out 0 "E22
Invalid argument" feed 'Odata\0tail\nO_RDONLY\n'
# Opening another device closes the first one without a reply.
printf 'first' >a
printf 'second' >b
check_out 0 "A0
A0
A6
secondA0" feed 'Oa\nRDONLY\nOb\nRDONLY\nR10\nC\n'
# A bad flags line keeps the device that was open.
check_out 0 "A0
E22
invalid open mode
A5
firstA0" feed 'Oa\nRDONLY\nOb\nBAD\nR10\nC\n'

case_begin "server: writing"
check_out 0 "A0
A5
A3
A0" feed 'Onew\nO_WRONLY|O_CREAT\nW5\nhelloW3\n!\n!C\n'
check_out 0 "hello!
!" cat new
# The data may hold newlines and anything else; it is taken by count.
check_out 0 "E5
Premature eof" feed 'W10\nabcd'
# After an invalid count no data is taken: the next bytes are a request.
check_out 0 "E22
Invalid byte count
E9
Bad file descriptor" feed 'W1x\nC\n'
check_out 0 "E9
Bad file descriptor" feed 'W2\nab'

case_begin "server: bad counts, offsets, directions and codes"
printf '0123456789' >data
while IFS='|' read -r request reply; do
  check_out 0 "$(printf '%b' "A0\n$reply\nA0")" feed "Odata\nRDONLY\n$request\nC\n"
done <<'EOF'
R12x|E22\nInvalid byte count
R|E22\nInvalid byte count
R-1|E22\nInvalid byte count
R+1|E22\nInvalid byte count
R 1|E22\nInvalid byte count
R99999999999999999999|E22\nByte count out of range
W-1|E22\nInvalid byte count
W99999999999999999999|E22\nByte count out of range
L0\n3|E22\nSeek direction out of range
L0\nx|E22\nSeek direction out of range
L0\nBOGUS|E22\nInvalid seek direction
L0\nSEEK_|E22\nInvalid seek direction
L0\nSETTLE|E22\nInvalid seek direction
Lxyz\n0|E22\nInvalid seek offset
L-|E22\nInvalid seek offset
L99999999999999999999\n0|E22\nSeek offset out of range
L-1\n0|E22\nInvalid argument
Ix\n1|E22\nInvalid operation code
I99999\n1|E22\nInvalid operation code
I6\n1x|E22\nInvalid byte count
I6\n4294967296|E22\nByte count out of range
I6\n1|E25\nInappropriate ioctl for device
I-1\n-1|E25\nInappropriate ioctl for device
S|E25\nInappropriate ioctl for device
Sx|E22\nUnexpected arguments
EOF
# Both lines are read before either is checked: after a bad offset the
# direction line is gone, and the read starts at the old position.
check_out 0 "A0
E22
Invalid seek offset
A2
01A0" feed 'Odata\nRDONLY\nLxyz\n2\nR2\nC\n'

case_begin "server: tape requests without a tape"
echo "NOTE: no tape drive is assumed; status and tape operations are checked only for their failures"
check_out 0 "E9
Bad file descriptor
E9
Bad file descriptor
E9
Bad file descriptor" feed 'S\nI6\n1\nR1\n'

case_begin "server: end of input, close and unknown requests"
check_out 0 "" feed ''
check_out 0 "E9
Bad file descriptor" feed 'C\n'
# A close does not end the service: requests after it are read.
check_out 1 "E9
Bad file descriptor
E22
Garbage command" feed 'Cjunk\nQ\n'
check_out 1 "E22
Garbage command" feed 'Q\n'
check_out 1 "E22
Garbage command" feed '\n'
# End of input inside an open request: no reply.
check_out 1 "" feed 'Odata\n'
check_out 1 "" feed 'L0\n'
# A device still open at the end of input is closed, with its reply.
: >data
check_out 0 "A0
A0" feed 'Odata\nO_RDONLY\n'

case_begin "server: one connection opens again after a close"
# Other clients of the protocol close a device and open the next one on
# the same connection; each request gets its reply.
check_out 0 "A0
A5
A0
A0
A5
helloA0" feed 'Of\n1 O_WRONLY|O_CREAT|O_TRUNC\nW5\nhelloC\nOf\n0 O_RDONLY\nR100\nC\n'
printf 'abc' >g
check_out 0 "A0
A0
E9
Bad file descriptor
A0
A2
abA0" feed 'Of\nRDONLY\nC\nR5\nOg\nRDONLY\nR2\n'

case_begin "server: oversized requests are refused and the stream stays in step"
printf '0123456789' >data
long=$(head -c 70000 /dev/zero | tr '\0' 0)
# Lines past the cap are cut and refused, whatever they would have said;
# the second line of a two-line request is still taken.
while IFS= read -r request; do
  check_out 0 "A0
E22
Request line too long
A2
01A0" feed "Odata\nRDONLY\n$request\nR2\nC\n"
done <<EOF
R${long}1
L${long}\n0
L0\n${long}
I${long}\n1
I6\n${long}
S${long}
O${long}\nRDONLY
Odata\nRDONLY|${long}
EOF
# Reads and writes larger than any record: refused; a write's data is
# still taken, as is the data of a write with no device open.
check_out 0 "A0
E22
Byte count out of range
E22
Byte count out of range
A2
01A0" feed "Odata\nRDONLY\nR67108865\nW67108865\n$(head -c 67108865 /dev/zero | tr '\0' 0)R2\nC\n"
check_out 0 "E9
Bad file descriptor
E9
Bad file descriptor
A0
A2
01A0" feed "R10\nW5\nhelloOdata\nRDONLY\nR2\n"
check_out 0 "E5
Premature eof" feed "W70000000\nabc"

case_begin "server: requests and data of any size in one stream stay in step"
# Writes larger and smaller than what the server reads at a time, in one
# stream with the requests around them; what is written is read back.
py "
import random, sys
rng = random.Random(3)
sizes = [300000, 1, 131071, 131072, 131073, 9000, 0, 2000000]
data = [rng.randbytes(n) for n in sizes]
s = b'Of\nO_RDWR|O_CREAT\n'
for d in data:
    s += b'W%d\n' % len(d) + d
s += b'L0\n0\nR%d\n' % sum(sizes) + b'C\n'
open('stream', 'wb').write(s)
open('want', 'wb').write(b''.join(data))
open('replies', 'wb').write(b'A0\n' + b''.join(b'A%d\n' % n for n in sizes) + b'A0\nA%d\n' % sum(sizes) + b''.join(data) + b'A0\n')"
run_tpx <stream >got
assert "every reply, and the data read back" cmp -s got replies
assert "the file holds the writes" cmp -s f want

case_begin "server: debugging output"
printf 'abc' >data
check_out 0 "A0
E22
Invalid byte count
A3
abcA0" feed 'Odata\nRDONLY\nRx\nR3\nC\n' -d 10 --debug-file=log
check_out 0 "C: Odata
C: RDONLY
S: A0
C: Rx
error: Invalid byte count
S: E22
S: Invalid byte count
C: R3
S: A3
C: C
S: A0
reached EOF" cat log
# The operand is a debugging file at level 1: errors only.
check_out 0 "E22
Invalid byte count" feed 'Rx\n' log1
check_out 0 "error: Invalid byte count" cat log1
check_out 1 "E22
Garbage command" feed 'Zap\n' --debug-file=log2
check_out 0 "garbage input Zap
error: Garbage command" cat log2
check 0 "E22
Invalid byte count" "error: Invalid byte count" feed 'Rx\n' -d 1
check 0 "" "reached EOF" feed '' -d 0x0a

case_begin "server: command line"
check 1 "" "tpx: too many arguments
Try \`tpx --help' or \`tpx --usage' for more information." run_tpx a b
check 1 "" "tpx: cannot open /nonexistent/log: No such file or directory" run_tpx --debug-file=/nonexistent/log
check 1 "" "tpx: invalid debug level: x1
Try \`tpx --help' or \`tpx --usage' for more information." run_tpx -d x1
check 1 "" "tpx: unrecognized option '--bogus'
Try \`tpx --help' or \`tpx --usage' for more information." run_tpx --bogus
check_out 0 "Usage: tpx [OPTION...] [FILE]
Manipulate a tape drive, accepting commands from a remote process" bash -c "'$TPX_BIN' --help | head -2"
check_out 0 "tpx (KVT tar) 1.23" bash -c "'$TPX_BIN' --version | head -1"

# ---------------------------------------------------------------- client

case_begin "tar: create, list, append, delete and extract through the remote shell"
mkdir d
echo one >d/one
echo two >d/two
echo three >three
check 0 "" "" $TAR "${REMOTE[@]}" -cf localhost:a.tar d/one d/two
check_out 0 "d/one
d/two" names a.tar
check_out 0 "d/one
d/two" $TAR "${REMOTE[@]}" -tf localhost:a.tar
check 0 "" "" $TAR "${REMOTE[@]}" -rf localhost:a.tar three
check 0 "" "" $TAR "${REMOTE[@]}" --delete -f localhost:a.tar d/one
check_out 0 "d/two
three" names a.tar
mkdir out
check_out 0 "d/two
three" $TAR "${REMOTE[@]}" -xvf localhost:a.tar -C out
check_out 0 "two
three" cat out/d/two out/three
check 0 "" "" $TAR "${REMOTE[@]}" -df localhost:a.tar d/two three
assert "every call went through the remote shell" test "$(grep -c '^localhost$' rsh.args)" -ge 6

case_begin "tar: remote archives are byte for byte the local ones, for every -b"
# Writes are sent many at once and read back record by record; small,
# middle and large records (a 1 MiB record is larger than the pieces the
# server reads at a time).
py "
import os, random
rng = random.Random(9)
os.makedirs('t/d', exist_ok=True)
for i in range(300):
    open('t/d/f%03d' % i, 'wb').write(rng.randbytes(rng.randrange(30000)))"
touch -d @1262347200 t/d/* t/d t
for b in 1 20 2048; do
  check 0 "" "" $TAR "${REMOTE[@]}" -b $b -cf localhost:r$b.tar t
  $TAR -b $b -cf l$b.tar t
  assert "-b $b: the same bytes" cmp -s r$b.tar l$b.tar
  check_out 0 "$($TAR -tf l$b.tar)" $TAR "${REMOTE[@]}" -b $b -tf localhost:r$b.tar
  rm -rf out && mkdir out
  check 0 "" "" $TAR "${REMOTE[@]}" -b $b -xf localhost:r$b.tar -C out
  assert "-b $b: extracted whole" diff -r t out/t
done

case_begin "tar: verify and in-place delete over several records"
# Sizes that put member boundaries inside records, so deleting moves data
# by seeking back and forth on the remote archive.
i=0
for n in 37273 49963 98304 1; do
  i=$((i + 1))
  head -c $n /dev/urandom >f$i
done
check 0 "" "" $TAR "${REMOTE[@]}" -cWf localhost:a.tar f1 f2 f3 f4
check 0 "" "" $TAR "${REMOTE[@]}" --delete -f localhost:a.tar f2
check_out 0 "f1
f3
f4" names a.tar
check 0 "" "" $TAR "${REMOTE[@]}" -df localhost:a.tar
assert "whole records" test $(($(stat -c %s a.tar) % 10240)) = 0

case_begin "tar: an archive written by another program, read remotely"
py "
import tarfile, io
with tarfile.open('p.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    for name, size in (('big', 300000), ('small', 5)):
        i = tarfile.TarInfo(name); i.size = size; i.mtime = 1262347200
        t.addfile(i, io.BytesIO(bytes(range(256)) * (size // 256) + b'x' * (size % 256)))"
check_out 0 "big
small" $TAR "${REMOTE[@]}" -tf localhost:p.tar
check_out 0 "$(py "import tarfile, hashlib; print(hashlib.sha1(tarfile.open('p.tar').extractfile('big').read()).hexdigest())")  -" \
  bash -c "'$TAR_BIN' ${REMOTE[*]} -xOf localhost:p.tar big | sha1sum"

case_begin "tar: compressed archives through the remote shell"
echo payload >f
check 0 "" "" $TAR "${REMOTE[@]}" -czf localhost:a.tgz f
check_out 0 "f" py "import tarfile; print('\n'.join(tarfile.open('a.tgz', 'r:gz').getnames()))"
check_out 0 "payload" $TAR "${REMOTE[@]}" -xzOf localhost:a.tgz f

case_begin "tar: a compressed remote archive is decoded in process from its one connection"
inproc=" $($TAR --version | sed -n 's/^Compressed archives read in process: //p') "
if [[ $inproc != *" gzip "* ]] || ! command -v xz >/dev/null; then
  echo "skip: gzip is not read in process in this build, or xz is missing"
else
  echo payload >f
  $TAR -czf a.tgz f
  $TAR -cJf a.txz f
  # Without an option, by the magic of the first record read; with an
  # option that does not match, by the magic too.
  while IFS='|' read -r archive option err; do
    rm -f rsh.args trace
    check 0 "f" "$err" $TAR "${TRACED[@]}" $option -tf "localhost:$archive"
    check_out 0 "localhost
$T_ROOT/tpx-trace" cat rsh.args
    check_out 0 "1" grep -c '^C: O' trace
  done <<'ROWS'
a.tgz||
a.txz||
a.txz|-z|tar: localhost\:a.txz: Archive is compressed with xz, not gzip; using xz
a.tgz|-z|
ROWS
fi

case_begin "tar: the requests sent for a listing and a creation"
echo x >f
$TAR -cf a.tar f
check_out 0 "f" $TAR "${TRACED[@]}" -tf localhost:a.tar
check_out 0 "C: Oa.tar
C: 0 O_RDONLY
S: A0
C: R10240
S: A10240" head -5 trace
check_out 0 "C: C
S: A0" after_close
rm trace
check 0 "" "" $TAR "${TRACED[@]}" -cf localhost:new.tar f
check_out 0 "C: Onew.tar
C: 577 O_WRONLY|O_CREAT|O_TRUNC
S: A0
C: W10240
S: A10240" head -5 trace
check_out 0 "C: C
S: A0" after_close
check_out 0 "f" names new.tar

case_begin "tar: creating over a longer remote file truncates it, appending does not"
for i in 1 2 3 4 5 6 7 8; do head -c 20000 /dev/urandom >old$i; done
echo new >new
$TAR -cf a.tar old1 old2 old3 old4 old5 old6 old7 old8
check 0 "" "" $TAR "${REMOTE[@]}" -cf localhost:a.tar new
check_out 0 "new" $TAR -itf a.tar
check_out 0 "new" names a.tar
check 0 "" "" $TAR "${REMOTE[@]}" -rf localhost:a.tar old1
check_out 0 "new
old1" names a.tar
# Through a compressor as well.
head -c 100000 /dev/urandom | gzip >a.tgz
check 0 "" "" $TAR "${REMOTE[@]}" -czf localhost:a.tgz new
check_out 0 "new" $TAR -itzf a.tgz
check_out 0 "new" py "import tarfile; print('\\n'.join(tarfile.open('a.tgz', 'r:gz').getnames()))"

case_begin "another client of the protocol: dump and restore through the server"
# dump closes the archive and opens it again on the same connection. The
# stand-in remote shell runs this server whatever command it is given.
if ! command -v dump >/dev/null || ! command -v restore >/dev/null || ! command -v mke2fs >/dev/null; then
  echo "SKIP: dump, restore or mke2fs not installed (apt-get install dump e2fsprogs)"
elif [ "$(id -u)" != 0 ]; then
  echo "SKIP: dump reads a file system from a loop device, which needs root"
else
  mkdir src src/sub && echo hello >src/a && echo x >src/sub/b
  mke2fs -q -t ext2 -d src fs.img 4M
  if ! loop=$(losetup -f --show fs.img 2>/dev/null); then
    echo "SKIP: no loop device available"
  else
    printf '#!/bin/sh\nexec "%s" --debug=10 --debug-file="%s/trace"\n' "$TPX_BIN" "$PWD" >drsh
    chmod +x drsh
    check 0 "" "" bash -c "RSH='$PWD/drsh' RMT=/nonexistent/rmt dump -0 -q -f 'localhost:$PWD/img.dump' $loop >dump.log 2>&1"
    losetup -d "$loop"
    check_out 0 "2" bash -c "grep -c '^C: O' trace"
    check_out 1 "" grep '^S: E' trace
    check_out 0 "./a
./sub
./sub/b" bash -c "RSH='$PWD/drsh' RMT=/nonexistent/rmt restore -t -f 'localhost:$PWD/img.dump' 2>/dev/null | awk '\$1 ~ /^[0-9]+\$/ && \$2 != \".\" && \$2 != \"./lost+found\" {print \$2}'"
  fi
fi

case_begin "tar: remote shell arguments for host, user@host and @host"
: >a.tar
$TAR -cf a.tar -T /dev/null
for name in localhost:a.tar operator@localhost:a.tar @localhost:a.tar; do
  check 0 "" "" $TAR "${REMOTE[@]}" -tf "$name"
done
check_out 0 "localhost
$TPX_BIN
localhost
-l
operator
$TPX_BIN
localhost
$TPX_BIN" cat rsh.args
# A '@' after the ':' is part of the file name.
$TAR -cf 'x@y.tar' -T /dev/null
rm rsh.args
check 0 "" "" $TAR "${REMOTE[@]}" -tf 'localhost:x@y.tar'
check_out 0 "localhost
$TPX_BIN" cat rsh.args

case_begin "tar: names that stay local"
echo x >f
mkdir sub
for name in 'sub/a:b.tar' ':c.tar'; do
  check 0 "" "" $TAR "${REMOTE[@]}" -cf "$name" f
  check_out 0 "f" names "$name"
done
check 0 "" "" $TAR "${REMOTE[@]}" --force-local -cf 'localhost:d.tar' f
check_out 0 "f" names 'localhost:d.tar'
assert "the remote shell never ran" test ! -e rsh.args

case_begin "tar: remote failures"
check 2 "" "tar: localhost\\:missing.tar: Cannot open: No such file or directory
tar: Error is not recoverable: exiting now" $TAR "${REMOTE[@]}" -tf localhost:missing.tar
check 2 "" "tar: Cannot execute remote shell: No such file or directory
tar: localhost\\:a.tar: a name with a colon is a remote archive; --force-local or ./ before the name makes it a local file
tar: localhost\\:a.tar: Cannot open: Input/output error
tar: Error is not recoverable: exiting now" $TAR --rsh-command=/nonexistent/rsh -tf localhost:a.tar
# A host or user that looks like an option never reaches the remote shell.
rm -f rsh.args
check 128 "" "tar: Cannot connect to -oProxyCommand=x: resolve failed" \
  $TAR "${REMOTE[@]}" -tf -oProxyCommand=x:a.tar
check 128 "" "tar: Cannot connect to -oProxyCommand=x@localhost: resolve failed" \
  $TAR "${REMOTE[@]}" -tf -oProxyCommand=x@localhost:a.tar
check 128 "" "tar: Cannot connect to : resolve failed" $TAR "${REMOTE[@]}" -tf user@:a.tar
assert "the remote shell never ran" test ! -e rsh.args

case_begin "tar: the host goes to the remote shell as given, which alone resolves it"
# A remote shell that knows hosts of its own (as ssh knows its aliases and
# jump hosts): nas.invalid can resolve nowhere else.
cat >known-rsh <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >>rsh.args
case $1 in
  nas.invalid) ;;
  *) echo "known-rsh: Could not resolve hostname $1: Name or service not known" >&2; exit 255 ;;
esac
shift
if [ "$1" = -l ]; then shift 2; fi
exec "$@"
EOF
chmod +x known-rsh
echo payload >f
# The README's remote example, with this shell.
check 0 "" "" $TAR -czf backup@nas.invalid:home.tar.gz --rsh-command="$PWD/known-rsh" \
  --tpx-command="$TPX_BIN" f
check_out 0 "f" $TAR -tzf backup@nas.invalid:home.tar.gz --rsh-command="$PWD/known-rsh" \
  --tpx-command="$TPX_BIN"
check_out 0 "nas.invalid
-l
backup
$TPX_BIN
nas.invalid
-l
backup
$TPX_BIN" cat rsh.args
# A host the shell cannot reach fails as a connection; names holding a
# colon for other reasons (a time) are told how to stay local.
for name in backup-2027-01-04T10:00.tar Nas.invalid:a.tar; do
  check 2 "" "known-rsh: Could not resolve hostname ${name%%:*}: Name or service not known
tar: ${name%%:*}\\:${name#*:}: a name with a colon is a remote archive; --force-local or ./ before the name makes it a local file
tar: ${name%%:*}\\:${name#*:}: Cannot open: Input/output error
tar: Error is not recoverable: exiting now" $TAR --rsh-command="$PWD/known-rsh" -cf "$name" f
done
check 0 "" "" $TAR --rsh-command="$PWD/known-rsh" --force-local -cf backup-2027-01-04T10:00.tar f
check 0 "" "" $TAR --rsh-command="$PWD/known-rsh" -cf ./backup-2027-01-04T11:00.tar f
check_out 0 "f" names backup-2027-01-04T10:00.tar
check_out 0 "f" names backup-2027-01-04T11:00.tar
# A failure the server reports is no failure to connect: no hint.
check 2 "" "tar: nas.invalid\\:missing.tar: Cannot open: No such file or directory
tar: Error is not recoverable: exiting now" $TAR --rsh-command="$PWD/known-rsh" \
  --tpx-command="$TPX_BIN" -tf nas.invalid:missing.tar
# Newlines delimit the protocol, so a name holding one cannot be opened.
check 2 "" "tar: localhost\\:a\\nb: Cannot open: No such file or directory
tar: Error is not recoverable: exiting now" $TAR "${REMOTE[@]}" -tf "localhost:a
b"

finish
