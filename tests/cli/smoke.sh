#!/bin/bash
source "$(dirname "$0")/lib.sh"

case_begin "the program runs"
assert "prints its version" bash -c "$TAR_BIN --version | grep -q 'KVT tar'"

finish
