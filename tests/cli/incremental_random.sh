#!/bin/bash
# Random series of changes between incremental levels (fixed seeds), each
# level restored on top of the ones before and compared with the tree as it
# was; the driver beside this file says what it changes and compares.
source "$(dirname "$0")/lib.sh"

case_begin "500 random series of four levels restore exactly"
check_out 0 "500 passed, 0 failed" python3 "$SRC_DIR/tests/cli/incremental_random.py" \
  "$TAR_BIN" "$PWD/work" 0 500

finish
