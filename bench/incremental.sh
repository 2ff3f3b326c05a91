#!/bin/bash
# Incremental dumps against plain ones, on a tree of many files: a plain
# create, level 0 (-g, new snapshot) and level 1 after touching 1% of the
# files, timed in one interleaved run (a round is one of each, with a sync
# before each run). Prints the median seconds of each, the medians of the
# round-by-round ratios to the plain create (aims: level 0 at most 1.25,
# level 1 at most 1.0), the status calls and getcwd calls per file at
# level 0 (strace -c; aim: at most 2), and the peak memory of level 1
# beside a plain create's, with what it adds per member. Not a test; run
# by hand:
#   bench/incremental.sh [build/tar] [files]
# Environment: WORK (a folder on the disk to measure, default under /tmp),
# RUNS (7), FILL ("empty": empty files in directories of 1,000, as users
# keep mail or caches; "data": lib.sh's tree of 0-2999 byte files, 100 per
# directory).
set -u
TAR_BIN=$(realpath "${1:-$(dirname "$0")/../build/tar}")
N=${2:-100000}
RUNS=${RUNS:-7}
FILL=${FILL:-empty}
W=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tarincr.XXXXXX")}
mkdir -p "$W"
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"

if [ "$FILL" = data ]; then
  make_tree "$W/src" "$N"
else
  python3 - "$W/src" "$N" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "tree", "d%03d" % (i // 1000))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "f%06d" % i), "wb").close()
PY
fi
cd "$W/src" || exit 2
members=$(find tree | wc -l)
echo "== $N files ($FILL), $members members, $RUNS interleaved rounds"

# Level 0 once, then 1% of the files touched: every level 1 starts from
# this snapshot and finds the same files changed.
run_tar -cf "$W/l0.tar" -g "$W/snap0" tree
sleep 1
find tree -type f | awk 'NR % 100 == 1' | xargs touch

# Seconds of one run of the command line CMD, its output discarded.
time_one() {
  local t0=$EPOCHREALTIME
  eval "$1" >/dev/null 2>&1
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

plain="run_tar -cf $W/plain.tar tree"
level0="run_tar -cf $W/i0.tar -g $W/snap tree"
level1="run_tar -cf $W/i1.tar -g $W/snap1 tree"
tp= t0= t1= r0= r1=
for r in $(seq 1 "$RUNS"); do
  rm -f "$W/plain.tar" && sync
  p=$(time_one "$plain")
  rm -f "$W/i0.tar" "$W/snap" && sync
  a=$(time_one "$level0")
  rm -f "$W/i1.tar" && cp "$W/snap0" "$W/snap1" && sync
  b=$(time_one "$level1")
  tp+="$p " t0+="$a " t1+="$b "
  r0+="$(awk -v a="$a" -v p="$p" 'BEGIN { printf "%.4f", a / p }') "
  r1+="$(awk -v b="$b" -v p="$p" 'BEGIN { printf "%.4f", b / p }') "
done
mp=$(printf '%s\n' $tp | median)
m0=$(printf '%s\n' $t0 | median)
m1=$(printf '%s\n' $t1 | median)
printf 'plain create   %7.3f s\n' "$mp"
printf 'level 0        %7.3f s  ratio %.2f (aim <= 1.25)\n' "$m0" "$(printf '%s\n' $r0 | median)"
printf 'level 1 (1%%)   %7.3f s  ratio %.2f (aim <= 1.0)\n' "$m1" "$(printf '%s\n' $r1 | median)"

if command -v strace >/dev/null; then
  rm -f "$W/snap"
  strace -c -o "$W/strace.txt" "$TAR_BIN" -cf "$W/i0.tar" -g "$W/snap" tree
  awk -v n="$N" '
    $NF ~ /^(newfstatat|fstatat64|lstat|stat|fstat|statx)$/ { s += $4 }
    $NF == "getcwd" { g = $4 }
    END { printf "level 0 calls  %.2f status calls per file (aim <= 2), %.4f getcwd per file\n", s / n, g / n }' \
    "$W/strace.txt"
else
  echo "skip: strace is not installed (no call counts)"
fi

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }
if [ -x /usr/bin/time ]; then
  pp=$(peak "$TAR_BIN" -cf "$W/plain.tar" tree)
  cp "$W/snap0" "$W/snap1"
  p1=$(peak "$TAR_BIN" -cf "$W/i1.tar" -g "$W/snap1" tree)
  names=$(find tree -printf '%f\n' | awk '{ s += length($0) + 1 } END { print s }')
  awk -v a="$p1" -v b="$pp" -v m="$members" -v nm="$names" 'BEGIN {
    printf "level 1 peak   %d KiB (plain create %d KiB): %.1f bytes per member above it, names %.1f of them\n",
      a, b, (a - b) * 1024 / m, nm / m }'
else
  echo "skip: /usr/bin/time is not installed (no peak memory)"
fi
