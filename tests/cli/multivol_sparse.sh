#!/bin/bash
# Sparse members and header sets cut at volume boundaries (-M -L).
source "$(dirname "$0")/lib.sh"

BEL=$'\a'
DRIVER="$SRC_DIR/tests/cli/multivol_sparse.py"

# sparse_file NAME SIZE OFFSET:TEXT...: a file of SIZE bytes, holes but for
# each TEXT at its OFFSET.
sparse_file() {
  py "import sys
f = open(sys.argv[1], 'wb')
f.truncate(int(sys.argv[2]))
for a in sys.argv[3:]:
    o, t = a.split(':', 1)
    f.seek(int(o))
    f.write(t.encode())" "$@"
}

# Name, typeflag, size and offset fields of a volume's first header.
first_header() {
  py "import sys
b = open(sys.argv[1], 'rb').read(512)
print(b[:100].rstrip(b'\0').decode(), chr(b[156]), int(b[124:136].strip(b'\0 ') or b'0', 8),
      int(b[369:381].strip(b'\0 ') or b'0', 8))" "$1"
}

# data_blocks FILE: 512-byte blocks the file system holds for FILE.
data_blocks() { stat -c %b "$1"; }

# ---------------------------------------------------------------- reproductions

# One-block records, ten-block volumes: the first file decides where the
# sparse member is cut.
setup() {
  sparse_file sp 1048576 600:0123456789
  sparse_file sp6 1048576 3:xxxxxxxxxx 100003:xxxxxxxxxx 200003:xxxxxxxxxx \
    300003:xxxxxxxxxx 400003:xxxxxxxxxx 500003:xxxxxxxxxx
  head -c 4096 /dev/urandom >f4k
  head -c 2048 /dev/urandom >f2k
  mkdir out
}

while read -r fmt first sparse cont; do
  case_begin "$fmt: a sparse member cut at a volume boundary reads back ($first $sparse)"
  setup
  check 0 "" "" $TAR -c -S -M -H $fmt -b 1 -L 5 -f v1 -f v2 -f v3 $first $sparse
  [ "$cont" = - ] || check_out 0 "$cont" first_header v2
  check 0 "" "" $TAR -x -M -b 1 -f v1 -f v2 -f v3 -C out
  assert "$sparse restored" cmp -s $sparse out/$sparse
  assert "$first restored" cmp -s $first out/$first
  assert "$sparse keeps its holes" test "$(data_blocks out/$sparse)" -le "$(data_blocks $sparse)"
  check 0 "" "" $TAR -d -M -b 1 -f v1 -f v2 -f v3
  check_out 0 "$(printf '%s\n' $first $sparse)" $TAR -t -M -b 1 -f v1 -f v2 -f v3
done <<'EOF'
kvt f4k sp sp M 512 0
oldkvt f4k sp6 -
posix f2k sp -
EOF

# A continuation that does not match is refused; with the list of volumes
# used up and no reply to the prompt, extraction stops.
case_begin "a volume that does not continue the member stops extraction with status 2"
sparse_file sp 1048576 600:0123456789
head -c 4096 /dev/urandom >f4k
mkdir out
check 0 "" "" $TAR -c -S -M -b 1 -L 5 -f v1 -f v2 f4k sp
check 2 "" "tar: \`sp' is not continued on this volume
${BEL}Prepare volume #2 for \`v1' and hit return: tar: EOF where user reply was expected
tar: sp: Extraction cut short
tar: Error is not recoverable: exiting now" $TAR -x -M -b 1 -f v1 -f v1 -C out

case_begin "a volume out of sequence inside a sparse member's data stops extraction"
py "f = open('big', 'wb'); f.truncate(1 << 20); f.seek(8192); f.write(bytes(range(256)) * 40)"
mkdir out
check 0 "" "" $TAR -c -S -M -b 1 -L 5 -f v1 -f v2 -f v3 big
check_out 0 "big M 5632 4608" first_header v2
check_out 0 "big M 1024 9216" first_header v3
check 2 "" "tar: This volume is out of sequence (10240 - 5632 != 9216)
${BEL}Prepare volume #2 for \`v1' and hit return: tar: EOF where user reply was expected
tar: big: Extraction cut short
tar: Error is not recoverable: exiting now" $TAR -x -M -b 1 -f v1 -f v3 -C out

# A long name whose header set would be split moves to the next volume
# whole, which then lists on its own.
case_begin "kvt: a long-name record and its header start on the same volume"
long=$(printf 'n%.0s' $(seq 150))
head -c 2048 /dev/zero | tr '\0' a >pad
head -c 100 /dev/zero | tr '\0' b >"$long"
check 0 "" "" $TAR -c -M -b 1 -L 3 -f v1 -f v2 -f v3 pad "$long"
check_out 0 "pad" $TAR -t -f v1
check_out 0 "$long" $TAR -t -f v2
check_out 0 "$long" py "import tarfile; print(*tarfile.open('v2').getnames())"

case_begin "posix: an extended header and its header start on the same volume"
long=$(printf 'n%.0s' $(seq 150))
head -c 2048 /dev/zero | tr '\0' a >pad
head -c 100 /dev/zero | tr '\0' b >"$long"
check 0 "" "" $TAR -c -H posix -M -b 1 -L 3 -f v1 -f v2 -f v3 pad "$long"
# v2 holds the rest of pad behind its continuation records.
check_out 0 "$long" $TAR -t -f v3
check_out 0 "$long" py "import tarfile; print(*tarfile.open('v3').getnames())"

# ---------------------------------------------------------------- sweeps

# Every file round-trips with its holes, is equal on -d, and every volume
# read alone by Python's tarfile starts with a whole header. The rows run
# side by side; each prints its failed rows.
modes=("sweep kvt" "sweep oldkvt" "sweep posix0.0" "sweep posix0.1" "sweep posix1.0"
  "random 1" "random 2" "random 3" "names kvt" "names oldkvt" "names posix")
for i in "${!modes[@]}"; do
  (
    # shellcheck disable=SC2086
    TMPDIR=$T_ROOT python3 "$DRIVER" "$TAR_BIN" ${modes[$i]} >"$T_ROOT/drv.$i" 2>&1
    echo $? >"$T_ROOT/drv.$i.rc"
  ) &
done
wait
replay() {
  cat "$T_ROOT/drv.$1"
  return "$(cat "$T_ROOT/drv.$1.rc")"
}
for i in "${!modes[@]}"; do
  case_begin "volume boundaries over sparse members and header sets: ${modes[$i]}"
  check_out 0 "" replay "$i"
done

finish
