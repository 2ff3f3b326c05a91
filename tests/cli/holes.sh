#!/bin/bash
# --hole-detection: finding the holes of sparse files by SEEK_DATA and
# SEEK_HOLE (seek, the default) or by reading them (raw) gives the same
# archive; either one restores the file.
source "$(dirname "$0")/lib.sh"

KiB=1024
MiB=1048576

# fill FILE OFFSET LENGTH: non-zero bytes over a range, the rest untouched.
fill() { head -c "$3" /dev/zero | tr '\0' x | dd of="$1" bs=4096 seek="$2" oflag=seek_bytes conv=notrunc status=none; }

# Files whose data regions are whole file-system blocks, so that the file
# system's holes and the zero blocks a reader sees agree.
make_files() {
  truncate -s $MiB mid && fill mid $((64 * KiB)) $((8 * KiB)) && fill mid $((512 * KiB)) $((4 * KiB))
  truncate -s $MiB trailing && fill trailing 0 $((16 * KiB))
  truncate -s $MiB leading && fill leading $((MiB - 8 * KiB)) $((8 * KiB))
  truncate -s $MiB empty
  # Zeros written as data count as a hole either way.
  truncate -s $MiB wrote && dd if=/dev/zero of=wrote bs=4096 seek=4 count=4 conv=notrunc status=none &&
    fill wrote $((256 * KiB)) $((4 * KiB))
  truncate -s $((4 * MiB)) many
  local i
  for i in $(seq 0 29); do fill many $((i * 128 * KiB)) 4096; done
}
files="mid trailing leading empty wrote many"

# Are the archives the same bytes, but for the process ids in the header
# names of the pax forms (and so the checksums)?
same_but_pid='import re, sys
def norm(path):
    d = bytearray(open(path, "rb").read())
    for at in range(0, len(d), 512):
        if d[at + 257:at + 262] == b"ustar":
            name = bytes(d[at:at + 100]).rstrip(b"\0")
            name = re.sub(rb"\.[0-9]+/", b"./", name)
            d[at:at + 100] = name.ljust(100, b"\0")
            d[at + 148:at + 156] = bytes(8)
    return bytes(d)
first = norm(sys.argv[1])
for p in sys.argv[2:]:
    if norm(p) != first: print(p, "differs from", sys.argv[1])'

case_begin "seek and raw give the same bytes, in each sparse form; extraction restores the files"
make_files
for form in "--format=kvt" "--format=posix --sparse-version=0.0" "--format=posix --sparse-version=0.1" \
  "--format=posix --sparse-version=1.0"; do
  # shellcheck disable=SC2086
  check_out 0 "" $TAR $form --sparse -cf seek.tar $files
  # shellcheck disable=SC2086
  check_out 0 "" $TAR $form --sparse --hole-detection=seek -cf seek2.tar $files
  # shellcheck disable=SC2086
  check_out 0 "" $TAR $form --sparse --hole-detection=raw -cf raw.tar $files
  check_out 0 "" py "$same_but_pid" seek.tar seek2.tar raw.tar
  [ "$form" = "--format=kvt" ] && cp raw.tar kvt-raw.tar
  rm -rf out && mkdir out
  (cd out && $TAR -xf ../seek.tar)
  for f in $files; do
    assert "$form: $f restored" cmp "$f" "out/$f"
    assert "$form: $f has its size" test "$(stat -c %s "$f")" = "$(stat -c %s "out/$f")"
  done
done
# The map records the trailing hole: the last entry is the size.
check_out 0 "mid: $((64 * KiB)),$((8 * KiB)) $((512 * KiB)),$((4 * KiB)) $MiB,0
trailing: 0,$((16 * KiB)) $MiB,0" py 'import tarfile
for m in tarfile.open("kvt-raw.tar"):
    if m.name in ("mid", "trailing"):
        print(m.name + ":", *("%d,%d" % r for r in m.sparse if r != (0, 0)))'

case_begin "--hole-detection values and use without --sparse"
truncate -s $MiB f
check 2 "" "tar: invalid argument \`none' for \`--hole-detection'
Valid arguments are:
  - \`seek'
  - \`raw'" $TAR --sparse --hole-detection=none -cf a.tar f
check 0 "" "tar: --hole-detection is meaningless without --sparse" $TAR --hole-detection=raw -cf a.tar f
check_out 0 "f" $TAR -tf a.tar

finish
