#!/bin/bash
# Listing archives written by Python's tarfile: names, long lines, block
# numbers, times, labels and where the listing goes.
source "$(dirname "$0")/lib.sh"
export TAR_BIN
export -f run_tar
FAILED="tar: Exiting with failure status due to previous errors"

# make_archive FILE FORMAT: every member kind, written by tarfile.
# FORMAT is ustar, gnu or pax. gnu and pax add a long name and a long link.
make_archive() {
  py '
import io, sys, tarfile
path, fmt = sys.argv[1], sys.argv[2]
formats = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}
with tarfile.open(path, "w", format=formats[fmt]) as t:
    def add(name, kind=tarfile.REGTYPE, data=b"", **kw):
        ti = tarfile.TarInfo(name)
        ti.type, ti.size, ti.mtime = kind, len(data), 1268224496
        ti.uname, ti.gname, ti.mode = "root", "root", 0o644
        for k, v in kw.items():
            setattr(ti, k, v)
        t.addfile(ti, io.BytesIO(data))
    add("etc/passwd", data=b"x" * 1234)
    add("etc", tarfile.DIRTYPE, mode=0o755)
    add("etc/link", tarfile.SYMTYPE, linkname="passwd", mode=0o777)
    add("etc/hard", tarfile.LNKTYPE, linkname="etc/passwd")
    add("dev/null", tarfile.CHRTYPE, devmajor=1, devminor=3, mode=0o666)
    add("dev/sda", tarfile.BLKTYPE, devmajor=8, devminor=0, mode=0o660, gname="disk")
    add("fifo", tarfile.FIFOTYPE, uname="", gname="", uid=7, gid=8)
    add("p/" + "d" * 120 + "/file", data=b"abc")  # ustar: prefix and name
    if fmt != "ustar":
        add("long/" + "n" * 120, data=b"abc")
        add("longlink", tarfile.SYMTYPE, linkname="t" * 150, mode=0o777)
' "$@"
}

LONGDIR=p/$(printf 'd%.0s' {1..120})/file
LONGNAME=long/$(printf 'n%.0s' {1..120})
LONGLINK=$(printf 't%.0s' {1..150})

NAMES="etc/passwd
etc/
etc/link
etc/hard
dev/null
dev/sda
fifo
$LONGDIR"

LONG="-rw-r--r-- root/root      1234 2010-03-10 12:34 etc/passwd
drwxr-xr-x root/root         0 2010-03-10 12:34 etc/
lrwxrwxrwx root/root         0 2010-03-10 12:34 etc/link -> passwd
hrw-r--r-- root/root         0 2010-03-10 12:34 etc/hard link to etc/passwd
crw-rw-rw- root/root       1,3 2010-03-10 12:34 dev/null
brw-rw---- root/disk       8,0 2010-03-10 12:34 dev/sda
prw-r--r-- 7/8               0 2010-03-10 12:34 fifo
-rw-r--r-- root/root         3 2010-03-10 12:34 $LONGDIR"

LONG_EXTRA="-rw-r--r-- root/root         3 2010-03-10 12:34 $LONGNAME
lrwxrwxrwx root/root         0 2010-03-10 12:34 longlink -> $LONGLINK"

for fmt in ustar gnu pax; do
  case_begin "names and long lines of a $fmt archive"
  make_archive a.tar $fmt
  if [ $fmt = ustar ]; then names=$NAMES long=$LONG; else
    names="$NAMES
$LONGNAME
longlink"
    long="$LONG
$LONG_EXTRA"
  fi
  check_out 0 "$names" $TAR -tf a.tar
  check_out 0 "$long" $TAR -tvf a.tar
  check_out 0 "$long" $TAR tvf a.tar
  check_out 0 "$names" bash -c "$TAR -t -f - <a.tar"
done

case_begin "long names select their members, in gnu and pax archives"
for fmt in gnu pax; do
  make_archive a.tar $fmt
  check_out 0 "$LONGNAME" $TAR -tf a.tar "$LONGNAME"
  check_out 0 "$LONGDIR" $TAR -tf a.tar p
done

case_begin "pax headers, global and per member, keep the walk aligned"
py '
import io, tarfile
with tarfile.open("a.tar", "w", format=tarfile.PAX_FORMAT, pax_headers={"comment": "global"}) as t:
    for name in ("one", "two"):
        ti = tarfile.TarInfo(name)
        ti.size, ti.mtime, ti.uname, ti.gname = 3, 1268224496, "root", "root"
        ti.pax_headers = {"comment": "x" * 700}
        t.addfile(ti, io.BytesIO(b"abc"))
'
check_out 0 "-rw-r--r-- root/root         3 2010-03-10 12:34 one
-rw-r--r-- root/root         3 2010-03-10 12:34 two" $TAR -tvf a.tar

case_begin "--full-time and --utc"
make_archive a.tar ustar
check_out 0 "-rw-r--r-- root/root      1234 2010-03-10 12:34:56 etc/passwd
drwxr-xr-x root/root         0 2010-03-10 12:34:56 etc/" \
  bash -c "$TAR -tv --full-time -f a.tar | sed -n 1,2p"
py '
import tarfile
with tarfile.open("zero.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    ti = tarfile.TarInfo("epoch"); ti.mtime = 0; t.addfile(ti)
'
check_out 0 "-rw-r--r-- 0/0               0 1970-01-01 00:00 epoch" bash -c "TZ=JST-9 $TAR -t --utc -f zero.tar"
check_out 0 "-rw-r--r-- 0/0               0 1970-01-01 09:00 epoch" bash -c "TZ=JST-9 $TAR -tv -f zero.tar"

case_begin "-R numbers the first block of each member, long names included"
make_archive a.tar gnu
# etc/passwd 0 (+3 data), then one block each up to fifo at 9; the two
# long names take a long-name header, one name block, the member header
# and one data block each (10, 14); the long link two blocks before its
# member header (18); the zero blocks follow at 21.
check_out 0 "block 0: etc/passwd
block 4: etc/
block 5: etc/link
block 6: etc/hard
block 7: dev/null
block 8: dev/sda
block 9: fifo
block 10: $LONGDIR
block 14: $LONGNAME
block 18: longlink
block 21: ** Block of NULs **" $TAR -tRf a.tar

case_begin "names are quoted for the listing"
py '
import tarfile
with tarfile.open("a.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    for name in ("new\nline", "tab\there", "back\\slash"):
        t.addfile(tarfile.TarInfo(name))
'
check_out 0 'new\nline
tab\there
back\\slash' $TAR -tf a.tar

case_begin "a volume label"
py '
import tarfile
with tarfile.open("a.tar", "w", format=tarfile.GNU_FORMAT) as t:
    ti = tarfile.TarInfo("Weekly backup"); ti.type = b"V"; ti.mtime = 1268224496
    t.addfile(ti)
    ti = tarfile.TarInfo("file"); ti.mtime = 1268224496
    t.addfile(ti)
'
check_out 0 "Vrw-r--r-- 0/0               0 2010-03-10 12:34 Weekly backup--Volume Header--
-rw-r--r-- 0/0               0 2010-03-10 12:34 file" $TAR -tvf a.tar
check_out 0 "Weekly backup" $TAR --test-label -f a.tar
check_out 0 "V--------- 0/0               0 1970-01-01 00:00 Weekly backup--Volume Header--" \
  $TAR --test-label -v -f a.tar
check_out 0 "" $TAR --test-label -f a.tar "Weekly backup"
check 2 "" "tar: Monthly: Not found in archive
$FAILED" $TAR --test-label -f a.tar Monthly
make_archive plain.tar ustar
check_out 0 "" $TAR --test-label -f plain.tar
py '
import tarfile
with tarfile.open("vol.tar", "w", format=tarfile.GNU_FORMAT) as t:
    ti = tarfile.TarInfo("Backup Volume 2"); ti.type = b"V"; t.addfile(ti)
'
check_out 0 "" $TAR --test-label -M -f vol.tar Backup
check 2 "" "tar: Backup: Not found in archive
$FAILED" $TAR --test-label -f vol.tar Backup

case_begin "a pax volume label prints once, before the first member"
py '
import io, tarfile
with tarfile.open("a.tar", "w", format=tarfile.PAX_FORMAT, pax_headers={"KVT.volume.label": "Weekly"}) as t:
    for name in ("one", "two"):
        ti = tarfile.TarInfo(name); ti.size, ti.mtime = 3, 1268224496
        ti.pax_headers = {"comment": "c"}
        t.addfile(ti, io.BytesIO(b"abc"))
'
check_out 0 "V--------- 0/0               0 1970-01-01 00:00 Weekly--Volume Header--
-rw-r--r-- 0/0               3 2010-03-10 12:34 one
-rw-r--r-- 0/0               3 2010-03-10 12:34 two" $TAR -tvf a.tar
check_out 0 "Weekly" $TAR --test-label -f a.tar

case_begin "where the listing goes: -O, --index-file"
make_archive a.tar ustar
check 0 "" "$NAMES" $TAR -tOf a.tar
check_out 0 "" $TAR -t --index-file=index -f a.tar
assert "the index file holds the names" test "$(cat index)" = "$NAMES"

# pieces FILE OUT END...: write FILE to OUT ("-": standard output) in
# pieces ending at the offsets END, each only once the reader has taken all
# of the pieces before it, or has gone.
pieces() {
  py "
import fcntl, os, select, struct, sys, termios
data = open(sys.argv[1], 'rb').read()
fd = 1 if sys.argv[2] == '-' else os.open(sys.argv[2], os.O_WRONLY)
p = select.poll(); p.register(fd, select.POLLERR)
start = 0
try:
    for end in [int(e) for e in sys.argv[3:]] + [len(data)]:
        while struct.unpack('i', fcntl.ioctl(fd, termios.FIONREAD, bytes(4)))[0] and not p.poll(1):
            pass
        os.write(fd, data[start:end])
        start = end
except BrokenPipeError:
    pass" "$@"
}

case_begin "a pipe that delivers odd pieces is read into whole records"
make_archive a.tar gnu
check_out 0 "$NAMES
$LONGNAME
longlink" bash -c "$(declare -f pieces py); pieces a.tar - 700 5700 | $TAR -tf -"

case_begin "a named pipe: a partial block is fatal unless -B asks for whole records"
py '
import io, tarfile
with tarfile.open("a.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    for name, size in (("first", 9728), ("second", 3)):
        ti = tarfile.TarInfo(name); ti.size = size
        t.addfile(ti, io.BytesIO(b"x" * size))
'
mkfifo fifo
# The first record whole, then 700 bytes of the second, then the rest.
feed() { pieces a.tar fifo 10940; }
feed &
check 2 "first" "tar: Unaligned block (700 bytes) in archive
tar: Error is not recoverable: exiting now" $TAR -tf fifo
wait
feed &
check_out 0 "first
second" $TAR -tBf fifo
wait

case_begin "--totals"
make_archive a.tar ustar
check 0 "$NAMES" "" bash -c "$TAR -t --totals -f a.tar 2>err.txt"
assert "totals line: $(cat err.txt)" grep -Eq '^Total bytes read: 10240 \(10KiB, [^)]*/s\)$' err.txt

case_begin "compressed standard input is read by its magic, or names its option"
make_archive a.tar ustar
inproc=" $($TAR --version | sed -n 's/^Compressed archives read in process: //p') "
for c in "gzip gzip -z" "bz2 bzip2 -j" "lzma xz -J"; do
  set -- $c
  py "
import $1, sys
open('a.c', 'wb').write($1.compress(open('a.tar', 'rb').read()))
"
  if [[ $inproc == *" $2 "* ]]; then
    check_out 0 "$NAMES" bash -c "$TAR -tf - <a.c"
  else
    check 2 "" "tar: Archive is compressed. Use $3 option
tar: Error is not recoverable: exiting now" bash -c "$TAR -tf - <a.c"
  fi
done

finish
