#!/bin/bash
# Build the fuzz targets with clang and run some of them, one after the
# other, each for SECONDS (default 120) on JOBS (default 4) processes:
#   fuzz/run.sh [SECONDS] [TARGET...]       (targets: header xheader transform ...)
# Corpora grow in build-fuzz/corpus/<target>, findings land in
# build-fuzz/art/<target>; replay one with build-fuzz/fuzz/<target>_fuzz FILE
# (HEADER_FUZZ_SHOW=1 shows the listing of header_fuzz). FUZZ_SEED=N fixes
# libFuzzer's random seed, so a run can be repeated. Exits 1 while
# any finding lies there, so CI fails on it until it is fixed and removed.
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
B=$SRC/build-fuzz
SECS=${1:-120}
shift || true
TARGETS=${*:-header xheader transform}
JOBS=${JOBS:-4}

cmake -S "$SRC" -B "$B" -G Ninja -DTAR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
for t in $TARGETS; do cmake --build "$B" --target "${t}_fuzz" >/dev/null; done
python3 "$SRC/fuzz/make_seeds.py" "$B/seeds" "$SRC/build/tar"

# Undefined behaviour stops the run like a crash. The transform target
# unwinds out of usage errors, which leaks what the real program frees by
# exiting, so leaks are not checked there.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in $TARGETS; do
  mkdir -p "$B/corpus/$t" "$B/art/$t"
  [ -d "$B/seeds/$t" ] && cp -n "$B/seeds/$t"/* "$B/corpus/$t/"
  leaks=1
  [ "$t" = transform ] && leaks=0
  dict=()
  [ "$t" = header ] || [ "$t" = xheader ] && dict=(-dict="$SRC/fuzz/header.dict")
  echo "== $t for ${SECS}s"
  (cd "$B/art/$t" && ASAN_OPTIONS=detect_leaks=$leaks "$B/fuzz/${t}_fuzz" -fork="$JOBS" \
    ${FUZZ_SEED:+-seed="$FUZZ_SEED"} -ignore_crashes=1 -max_total_time="$SECS" -timeout=10 -malloc_limit_mb=256 \
    -rss_limit_mb=2048 -close_fd_mask=3 -max_len=16384 -detect_leaks=$leaks "${dict[@]}" \
    -artifact_prefix="$B/art/$t/" "$B/corpus/$t" >"$B/$t.log" 2>&1) || true
  grep -E "^#[0-9]+: cov" "$B/$t.log" | tail -1
  ls "$B/art/$t"
done

found=$(find "$B/art" -type f | sort)
if [ -n "$found" ]; then
  echo "findings:"
  echo "$found"
  exit 1
fi
