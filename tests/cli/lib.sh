# Shared helper for the command-line tests; each tests/cli/*.sh sources it.
#
#   case_begin "what is tested"      fresh empty folder, cwd there
#   check STATUS 'stdout' 'stderr' CMD...   run CMD, compare all three exactly
#   check_out STATUS 'stdout' CMD...        the same, stderr must be empty
#   finish                            summary; exit 1 if anything failed
#
# $TAR runs the built archiver with argv[0] "tar"; $TPX the tape server.
# Expected texts are compared without their final newline, as $(...) gives them.

set -u
: "${TAR_BIN:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/tar}"
: "${TPX_BIN:=$(dirname "$TAR_BIN")/tpx}"
: "${SRC_DIR:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
# The archiver and its children see none of the harness's own variables.
export -n TAR_BIN TPX_BIN SRC_DIR
export TZ=UTC LC_ALL=C
unset TAR_OPTIONS TAPE SIMPLE_BACKUP_SUFFIX VERSION_CONTROL
umask 022

run_tar() { (exec -a tar "$TAR_BIN" "$@"); }
run_tpx() { (exec -a tpx "$TPX_BIN" "$@"); }
TAR=run_tar
TPX=run_tpx

T_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/tarcli.XXXXXX")
trap 'cd /; chmod -R u+rwx "$T_ROOT" 2>/dev/null; rm -rf "$T_ROOT"' EXIT
T_FAILS=0
T_COUNT=0
T_CASE=""
T_N=0

case_begin() {
  T_CASE=$1
  T_N=$((T_N + 1))
  mkdir -p "$T_ROOT/$T_N"
  cd "$T_ROOT/$T_N" || exit 2
}

_t_fail() {
  T_FAILS=$((T_FAILS + 1))
  printf 'FAIL: %s\n  command: %s\n' "$T_CASE" "$1"
  shift
  printf '%s\n' "$@"
}

# check STATUS EXPECTED_STDOUT EXPECTED_STDERR CMD [ARGS...]
check() {
  local want_status=$1 want_out=$2 want_err=$3
  shift 3
  T_COUNT=$((T_COUNT + 1))
  local out err status
  "$@" >"$T_ROOT/.out" 2>"$T_ROOT/.err" </dev/null
  status=$?
  out=$(cat "$T_ROOT/.out")
  err=$(cat "$T_ROOT/.err")
  local msgs=()
  [ "$status" = "$want_status" ] || msgs+=("  status: want $want_status, got $status")
  if [ "$out" != "$want_out" ]; then
    msgs+=("  stdout differs:" "$(diff <(printf '%s\n' "$want_out") <(printf '%s\n' "$out") | sed 's/^/    /')")
  fi
  if [ "$err" != "$want_err" ]; then
    msgs+=("  stderr differs:" "$(diff <(printf '%s\n' "$want_err") <(printf '%s\n' "$err") | sed 's/^/    /')")
  fi
  [ ${#msgs[@]} -eq 0 ] || _t_fail "$*" "${msgs[@]}"
}

check_out() {
  local s=$1 o=$2
  shift 2
  check "$s" "$o" "" "$@"
}

# assert TEXT CMD...: a condition that must hold (for file-system checks).
assert() {
  local what=$1
  shift
  T_COUNT=$((T_COUNT + 1))
  "$@" || _t_fail "$*" "  assertion failed: $what"
}

# Python's tarfile as an independent reader and writer.
py() { python3 -c "$@"; }

# fixture NAME: decode the base64 text on standard input into NAME.
fixture() { base64 -d >"$1"; }

finish() {
  printf '%d checks, %d failed\n' "$T_COUNT" "$T_FAILS"
  [ "$T_FAILS" -eq 0 ]
}
