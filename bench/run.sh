#!/bin/bash
# Time create, list and extract on a tree of many small files and on a few
# large ones, and count the system calls of each operation with strace -c.
# Not a test; run by hand:
#   bench/run.sh [build/tar]
# Sizes through the environment: SMALL_FILES (20000), LARGE_FILES (4),
# LARGE_MIB (200). Everything lives in one temporary folder, removed at exit.
set -eu
TAR_BIN=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
SMALL_FILES=${SMALL_FILES:-20000}
LARGE_FILES=${LARGE_FILES:-4}
LARGE_MIB=${LARGE_MIB:-200}
[ -x "$TAR_BIN" ] || {
  echo "no archiver at $TAR_BIN" >&2
  exit 1
}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"

# Small files: 1-4 KiB each, 100 to a directory, directories nested three
# deep. Large files: data written out in full (no holes), from a repeated
# random MiB so that no file system sees runs of zeros.
python3 - "$W/src" "$SMALL_FILES" "$LARGE_FILES" "$LARGE_MIB" <<'PY'
import os, random, sys
root, n, nl, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(1)
chunk = rng.randbytes(4096)
for i in range(n):
    d = os.path.join(root, "small", "a%02d" % (i // 2000), "b%02d" % (i // 100 % 20))
    os.makedirs(d, exist_ok=True)
    size = 1024 + rng.randrange(3 * 1024 + 1)
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        f.write(chunk[:size])
os.makedirs(os.path.join(root, "large"), exist_ok=True)
block = rng.randbytes(1 << 20)
for i in range(nl):
    with open(os.path.join(root, "large", "big%d" % i), "wb") as f:
        for _ in range(mib):
            f.write(block)
PY
sync

now() { date +%s.%N; }
# Wall-clock seconds of one run of CMD (its output discarded).
timed() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
# Total system calls of the archiver run with these arguments, or "-"
# without strace.
syscalls() {
  if ! command -v strace >/dev/null; then
    echo -
    return
  fi
  local out="$W/strace.out"
  (exec -a tar strace -f -c -o "$out" "$TAR_BIN" "$@") >/dev/null
  # The total line: percent, seconds, usecs/call, calls, [errors,] "total".
  awk '$NF == "total" { print $4 }' "$out"
}

printf '%-8s %-9s %10s %10s %12s %10s\n' set operation seconds MiB/s syscalls per-member
row() {
  local set=$1 op=$2 secs=$3 bytes=$4 calls=$5
  local rate per
  rate=$(awk -v s="$secs" -v b="$bytes" 'BEGIN { if (s > 0) printf "%.1f", b / 1048576 / s; else printf "-" }')
  per=$(awk -v c="$calls" -v m="$members" 'BEGIN { if (c ~ /^[0-9]+$/) printf "%.1f", c / m; else printf "-" }')
  printf '%-8s %-9s %10s %10s %12s %10s\n' "$set" "$op" "$secs" "$rate" "$calls" "$per"
}

for set in small large; do
  bytes=$(du -sb "$W/src/$set" | cut -f1)
  members=$(find "$W/src/$set" | wc -l)
  ar="$W/$set.tar"
  out="$W/out"

  rm -f "$ar"
  secs=$(timed run_tar -C "$W/src" -cf "$ar" "$set")
  rm -f "$ar"
  calls=$(syscalls -C "$W/src" -cf "$ar" "$set")
  row "$set" create "$secs" "$bytes" "$calls"

  secs=$(timed run_tar -tvf "$ar")
  calls=$(syscalls -tvf "$ar")
  row "$set" list "$secs" "$(stat -c %s "$ar")" "$calls"

  rm -rf "$out" && mkdir "$out" && sync
  secs=$(timed run_tar -xf "$ar" -C "$out")
  rm -rf "$out" && mkdir "$out"
  calls=$(syscalls -xf "$ar" -C "$out")
  row "$set" extract "$secs" "$bytes" "$calls"
  rm -rf "$out" "$ar"
done
