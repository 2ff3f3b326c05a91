#!/bin/bash
# Time this archiver against the other archivers installed (bsdtar, busybox
# tar, MirBSD pax; missing ones are skipped with a message), runs
# interleaved, on four workloads: 20,000 files of 0-8 KiB in 400
# directories; a source-like tree (three copies of real trees found here:
# /usr/include, /usr/share/perl, /usr/lib/python3, /usr/lib/node_modules,
# /usr/share/maven-repo, /usr/share/alsa, /usr/share/doc; about 58,000
# files in 10,000 directories on a Debian machine, missing trees skipped);
# one 1 GiB file; 200 files of 5 MiB. Small and source extraction are also
# timed against bench/minextract.c, a program making only the calls no
# extractor can avoid (compiled into the work folder). For each operation it prints the median seconds of
# each archiver, this one's over the fastest other's, and this one's peak
# memory. Also: 1 GiB against dd, delete near the start against dd of the
# rest, -czf against gzip alone, remote create through a local remote shell
# against local. Not a test; run by hand:
#   bench/versus.sh [build/tar]
# Environment: WORK (a folder on the disk to measure, default under /tmp),
# RUNS (5), SETS ("small source big many").
set -u
TAR_BIN=$(realpath "${1:-$(dirname "$0")/../build/tar}")
TPX_BIN=$(dirname "$TAR_BIN")/tpx
RUNS=${RUNS:-5}
SETS=${SETS:-small source big many}
W=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tarversus.XXXXXX")}
mkdir -p "$W"
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"

MINEX=
if cc -O2 -o "$W/minextract" "$(dirname "$0")/minextract.c"; then
  MINEX=$W/minextract
else
  echo "skip: minextract.c does not compile"
fi

others=()
for p in bsdtar busybox pax; do
  if command -v $p >/dev/null; then others+=("$p"); else echo "skip: $p is not installed"; fi
done

# ---- workloads, in $W/src/SET
make_set() {
  case $1 in
    small)
      python3 - "$W/src/small" <<'PY'
import os, random, sys
rng = random.Random(7)
blob = rng.randbytes(8192)
for i in range(20000):
    d = os.path.join(sys.argv[1], "d%03d" % (i % 400))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        f.write(blob[: rng.randrange(8193)])
PY
      ;;
    source)
      local t i
      for i in 1 2 3; do
        mkdir -p "$W/src/source/copy$i"
        for t in /usr/include /usr/share/perl /usr/lib/python3 /usr/lib/node_modules \
          /usr/share/maven-repo /usr/share/alsa /usr/share/doc; do
          [ -d "$t" ] && cp -a "$t" "$W/src/source/copy$i/$(echo "${t#/usr/}" | tr / _)"
        done
      done
      ;;
    big)
      mkdir -p "$W/src/big"
      dd if=/dev/urandom of="$W/src/big/one" bs=16M count=64 status=none
      ;;
    many)
      mkdir -p "$W/src/many"
      dd if=/dev/urandom of="$W/blob" bs=1M count=5 status=none
      for i in $(seq 1 200); do cp "$W/blob" "$W/src/many/f$i"; done
      rm "$W/blob"
      ;;
  esac
}

# ---- one archiver's command for an operation; A is the archive, D the
# extraction folder, S the set.
cmd_for() {
  local who=$1 op=$2 S=$3 A=$4 D=$5
  case $who/$op in
    tar/create) echo "$TAR_BIN -cf $A -C $W/src $S" ;;
    tar/list) echo "$TAR_BIN -tf $A" ;;
    tar/listv) echo "$TAR_BIN -tvf $A" ;;
    tar/extract) echo "$TAR_BIN -xf $A -C $D" ;;
    bsdtar/create) echo "bsdtar -cf $A -C $W/src $S" ;;
    bsdtar/list) echo "bsdtar -tf $A" ;;
    bsdtar/listv) echo "bsdtar -tvf $A" ;;
    bsdtar/extract) echo "bsdtar -xf $A -C $D" ;;
    busybox/create) echo "busybox tar -cf $A -C $W/src $S" ;;
    busybox/list) echo "busybox tar -tf $A" ;;
    busybox/listv) echo "busybox tar -tvf $A" ;;
    busybox/extract) echo "busybox tar -xf $A -C $D" ;;
    pax/create) echo "sh -c 'cd $W/src && exec pax -w -x ustar -f $A $S'" ;;
    pax/list) echo "pax -f $A" ;;
    pax/listv) echo "pax -v -f $A" ;;
    pax/extract) echo "sh -c 'cd $D && exec pax -r -f $A'" ;;
  esac
}

# Seconds of one run of the command line CMD, its output discarded.
time_one() {
  local t0=$EPOCHREALTIME
  eval "$1" >/dev/null 2>&1
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Peak resident KiB of one run of CMD.
peak_of() { eval "/usr/bin/time -f %M -o $W/peak $1" >/dev/null 2>&1; cat "$W/peak"; }

# bench_op SET OP: interleaved runs of every archiver; one line of medians.
bench_op() {
  local S=$1 op=$2 r who line
  declare -A times
  for r in $(seq 1 "$RUNS"); do
    for who in tar "${others[@]}"; do
      local A="$W/$who.tar" D="$W/out.$who"
      # The archive read is the one this archiver wrote.
      case $op in
        create) rm -f "$A" ;;
        extract) rm -rf "$D" && mkdir "$D" ;;
      esac
      # Write back what the previous run left dirty, so no run pays for
      # another's data.
      sync
      times[$who]+="$(time_one "$(cmd_for $who $op $S "$A" "$D")") "
    done
  done
  line=$(printf '%-7s %-8s' "$S" "$op")
  local mine best=
  mine=$(printf '%s\n' ${times[tar]} | median)
  line+=$(printf ' tar %7.3f' "$mine")
  for who in "${others[@]}"; do
    local m
    m=$(printf '%s\n' ${times[$who]} | median)
    line+=$(printf ' %s %7.3f' "$who" "$m")
    if [ -z "$best" ] || awk -v a="$m" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$m; fi
  done
  local A="$W/tar.tar" D="$W/out.tar"
  [ "$op" = extract ] && rm -rf "$D" && mkdir "$D"
  [ "$op" = create ] && rm -f "$A"
  local peak
  peak=$(peak_of "$(cmd_for tar $op $S "$A" "$D")")
  if [ -n "$best" ]; then
    line+=$(awk -v a="$mine" -v b="$best" 'BEGIN { printf "  ratio %.2f", a / b }')
  fi
  echo "$line  peak ${peak} KiB"
}

# bench_pair NAME 'MINE' 'YARDSTICK' [PREP]: interleaved medians and ratio.
bench_pair() {
  local name=$1 a=$2 b=$3 prep=${4:-:} r ta= tb=
  for r in $(seq 1 "$RUNS"); do
    eval "$prep"
    sync
    ta+="$(time_one "$a") "
    eval "$prep"
    sync
    tb+="$(time_one "$b") "
  done
  local ma mb
  ma=$(printf '%s\n' $ta | median)
  mb=$(printf '%s\n' $tb | median)
  awk -v n="$name" -v a="$ma" -v b="$mb" 'BEGIN { printf "%-34s %7.3f vs %7.3f  ratio %.2f\n", n, a, b, a / b }'
}

for S in $SETS; do
  make_set "$S"
  sync
  echo "== $S: $(find "$W/src/$S" -type f | wc -l) files, $(find "$W/src/$S" -type d | wc -l) directories, $(du -sh "$W/src/$S" | cut -f1)"
  for op in create list listv extract; do bench_op "$S" $op; done
  case $S in
    small | source)
      if [ -n "$MINEX" ]; then
        bench_pair "extract vs minimal program" "$TAR_BIN -xf $W/tar.tar -C $W/x" \
          "$MINEX $W/tar.tar $W/x" "rm -rf $W/x && mkdir $W/x"
      fi
      ;;
  esac
  case $S in
    big)
      A=$W/tar.tar
      bench_pair "1 GiB create vs dd bs=16M" "$TAR_BIN -cf $W/c.tar -C $W/src big" \
        "dd if=$A of=$W/c.tar bs=16M status=none" "rm -f $W/c.tar"
      bench_pair "1 GiB extract vs dd bs=16M" "$TAR_BIN -xf $A -C $W/x" \
        "dd if=$A of=$W/x/one bs=16M status=none" "rm -rf $W/x && mkdir $W/x"
      ;;
    small)
      A=$W/tar.tar
      # Extracting over the tree just extracted.
      rm -rf "$W/x" && mkdir "$W/x" && $TAR_BIN -xf "$A" -C "$W/x"
      bench_pair "extract over an existing tree (vs bsdtar)" "$TAR_BIN -xf $A -C $W/x" \
        "bsdtar -xf $A -C $W/x"
      # Delete a member near the start against copying the rest.
      first=$($TAR_BIN -tf "$A" | sed -n 3p)
      bench_pair "delete near the start vs dd of the rest" \
        "$TAR_BIN --delete -f $W/d.tar $first" \
        "dd if=$W/d.tar of=$W/d2.tar bs=1M skip=1 status=none" "cp $A $W/d.tar; rm -f $W/d2.tar"
      if command -v gzip >/dev/null; then
        bench_pair "-czf vs gzip alone" "$TAR_BIN -czf $W/z.tgz -C $W/src small" \
          "sh -c 'gzip -c <$A >$W/z2.gz'"
      fi
      # A remote shell that runs the command here.
      printf '#!/bin/sh\nshift\n[ "$1" = -l ] && shift 2\nexec "$@"\n' >"$W/rsh"
      chmod +x "$W/rsh"
      bench_pair "remote create vs local" \
        "$TAR_BIN -cf localhost:$W/r.tar --rsh-command=$W/rsh --tpx-command=$TPX_BIN -C $W/src small" \
        "$TAR_BIN -cf $W/l.tar -C $W/src small"
      ;;
  esac
  rm -rf "$W/src/$S" "$W"/*.tar "$W"/out.* "$W/x"
done
