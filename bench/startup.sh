#!/bin/bash
# Start-up cost of short runs: listing (-tf, -tvf) a one-member archive, an
# archive of one 1 GiB file and one of 200 files of 5 MiB (the last two are
# sparse files, so they cost no disk), against bsdtar, busybox tar and
# MirBSD pax (missing ones are skipped with a message), and against two
# floors compiled into the work folder: an empty C program linked
# dynamically against libc, and the same linked statically. A small C
# driver (also compiled there) spawns every command in turn, interleaved
# round by round, and times each run with a monotonic clock, so the
# resolution is far below the millisecond such a run takes. For each
# command it prints the median microseconds per run, the quartiles, the
# minor page faults of a run, and instructions counted under valgrind's
# callgrind where valgrind is installed; then this program's median over
# the fastest other's and over the dynamic floor. Not a test; run by hand:
#   bench/startup.sh [build-rel/tar]
# Environment: WORK (work folder, default under /tmp), RUNS (rounds, 2000),
# SETS ("one big many"). The commands see the caller's environment (locale
# included), with output to /dev/null.
set -u
TAR_BIN=$(realpath "${1:-$(dirname "$0")/../build/tar}")
RUNS=${RUNS:-2000}
SETS=${SETS:-one big many}
W=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tarstartup.XXXXXX")}
mkdir -p "$W"
trap 'rm -rf "$W"' EXIT

CC=${CC:-cc}
echo 'int main(void) { return 0; }' >"$W/floor.c"
$CC -O2 -o "$W/floor-dyn" "$W/floor.c" || exit 2
FLOOR_STATIC=$W/floor-static
if ! $CC -O2 -static -o "$FLOOR_STATIC" "$W/floor.c" 2>/dev/null; then
  echo "skip: static floor (no static libc)"
  FLOOR_STATIC=
fi

# The driver: startdrv ROUNDS LABEL CMD ARGS... :: LABEL CMD ARGS... ::
# Each round runs every command once, starting at a different one each
# round so that no command always follows the same other.
cat >"$W/startdrv.c" <<'C'
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct cmd { const char *label; char **argv; double *us; long *flt; int failed; };

static int cmp_d(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}
static int cmp_l(const void *a, const void *b) {
  long x = *(const long *)a, y = *(const long *)b;
  return x < y ? -1 : x > y;
}

static double run(struct cmd *c, posix_spawn_file_actions_t *fa, long *flt) {
  struct timespec t0, t1;
  struct rusage ru;
  int st;
  pid_t pid;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  if (posix_spawnp(&pid, c->argv[0], fa, NULL, c->argv, environ) != 0) { c->failed = 1; return 0; }
  if (wait4(pid, &st, 0, &ru) < 0) { perror("wait4"); exit(2); }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) c->failed = 1;
  *flt = ru.ru_minflt;
  return (t1.tv_sec - t0.tv_sec) * 1e6 + (t1.tv_nsec - t0.tv_nsec) / 1e3;
}

int main(int argc, char **argv) {
  int rounds = atoi(argv[1]), n = 0;
  struct cmd cmds[64];
  for (int i = 2; i < argc && n < 64;) {
    cmds[n].label = argv[i++];
    cmds[n].argv = &argv[i];
    while (i < argc && strcmp(argv[i], "::")) i++;
    if (i < argc) argv[i++] = NULL;
    cmds[n].us = calloc(rounds, sizeof(double));
    cmds[n].flt = calloc(rounds, sizeof(long));
    cmds[n].failed = 0;
    n++;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  long f;
  for (int k = 0; k < n; k++) run(&cmds[k], &fa, &f); /* warm the caches */
  for (int r = 0; r < rounds; r++)
    for (int j = 0; j < n; j++) {
      struct cmd *c = &cmds[(r + j) % n];
      c->us[r] = run(c, &fa, &c->flt[r]);
    }
  for (int k = 0; k < n; k++) {
    struct cmd *c = &cmds[k];
    qsort(c->us, rounds, sizeof(double), cmp_d);
    qsort(c->flt, rounds, sizeof(long), cmp_l);
    printf("%s %.1f %.1f %.1f %ld%s\n", c->label, c->us[rounds / 2], c->us[rounds / 4],
           c->us[rounds * 3 / 4], c->flt[rounds / 2], c->failed ? " FAILED" : "");
  }
  return 0;
}
C
$CC -O2 -o "$W/startdrv" "$W/startdrv.c" || exit 2

others=()
for p in bsdtar busybox pax; do
  if command -v $p >/dev/null; then others+=("$p"); else echo "skip: $p is not installed"; fi
done
CALLGRIND=
if command -v valgrind >/dev/null; then CALLGRIND=1; else echo "skip: instructions (valgrind is not installed)"; fi

# Archives written by Python's tarfile module. The big ones hold their
# members' data as holes: listing them reads headers and seeks.
make_archive() {
  python3 - "$1" "$2" <<'PY'
import sys, tarfile
kind, path = sys.argv[1], sys.argv[2]
members = {"one": [("f", 100)], "big": [("one", 1 << 30)],
           "many": [("many/f%d" % i, 5 << 20) for i in range(1, 201)]}[kind]
with open(path, "wb") as f:
    pos = 0
    for name, size in members:
        ti = tarfile.TarInfo(name)
        ti.size, ti.mtime, ti.mode, ti.uname, ti.gname = size, 1000000000, 0o644, "root", "root"
        f.seek(pos)
        f.write(ti.tobuf(tarfile.GNU_FORMAT))
        pos += 512 + (size + 511) // 512 * 512
    f.seek(pos + 1024 - 1)
    f.write(b"\0")
    f.seek(0, 2)
    end = f.tell()
    f.truncate((end + 10239) // 10240 * 10240)
PY
}

label_cmd() {
  local who=$1 v=$2 A=$3
  case $who in
    tar) echo "$TAR_BIN -t${v}f $A" ;;
    bsdtar) echo "bsdtar -t${v}f $A" ;;
    busybox) echo "busybox tar -t${v}f $A" ;;
    pax) if [ -n "$v" ]; then echo "pax -v -f $A"; else echo "pax -f $A"; fi ;;
  esac
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

echo "# $(date -u +%FT%TZ) $(uname -r), $(nproc) cpus, load $(cut -d' ' -f1-3 /proc/loadavg), LANG=${LANG-} LC_ALL=${LC_ALL-}, $RUNS rounds"
echo "# binary: $TAR_BIN ($(stat -c %s "$TAR_BIN") bytes)"
for S in $SETS; do
  A=$W/$S.tar
  make_archive "$S" "$A"
  args=()
  for v in "" v; do
    for who in tar "${others[@]}"; do
      # The command's words split on blanks, as written by label_cmd.
      # shellcheck disable=SC2207
      args+=("$who-t${v}f" $(label_cmd "$who" "$v" "$A") ::)
    done
  done
  args+=(floor-dyn "$W/floor-dyn" ::)
  [ -n "$FLOOR_STATIC" ] && args+=(floor-static "$FLOOR_STATIC" ::)
  echo "== $S ($(stat -c %s "$A") bytes, sparse)"
  printf '%-16s %9s %9s %9s %7s %11s\n' command median-us q1-us q3-us faults instr
  "$W/startdrv" "$RUNS" "${args[@]}" >"$W/res" || exit 2
  while read -r label med q1 q3 flt failed; do
    ins=-
    if [ -n "$CALLGRIND" ]; then
      # shellcheck disable=SC2046
      case $label in
        floor-*) ins=$(instructions "$W/$label") ;;
        *-t*f) ins=$(instructions $(label_cmd "${label%-t*}" "$(echo "${label#*-t}" | tr -d f)" "$A")) ;;
      esac
    fi
    printf '%-16s %9s %9s %9s %7s %11s %s\n' "$label" "$med" "$q1" "$q3" "$flt" "${ins:--}" "${failed:-}"
  done <"$W/res"
  awk -v others="${others[*]}" '
    { med[$1] = $2 }
    END {
      n = split(others, o, " ")
      for (v = 0; v < 2; v++) {
        op = v ? "-tvf" : "-tf"
        best = ""; bw = ""
        for (i = 1; i <= n; i++) {
          m = med[o[i] op]
          if (m != "" && (best == "" || m < best)) { best = m; bw = o[i] }
        }
        mine = med["tar" op]
        line = sprintf("tar %-5s over fastest other", op)
        if (best != "") line = line sprintf(" (%s) %.2f", bw, mine / best); else line = line " -"
        line = line sprintf(", over floor-dyn %.2f", mine / med["floor-dyn"])
        if ("floor-static" in med) line = line sprintf(", over floor-static %.2f", mine / med["floor-static"])
        print line
      }
      best = ""
      for (i = 1; i <= n; i++) if (med[o[i] "-tf"] != "" && (best == "" || med[o[i] "-tf"] < best)) best = med[o[i] "-tf"]
      if (best != "") printf "floor-dyn over fastest other -tf %.2f\n", med["floor-dyn"] / best
    }' "$W/res"
done
