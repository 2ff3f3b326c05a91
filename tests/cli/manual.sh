#!/bin/bash
# The manual pages: tar.1 names every option --help prints, both pages
# render, and the install puts them where man looks.
source "$(dirname "$0")/lib.sh"

BUILD=$(dirname "$TAR_BIN")
MAN1=$BUILD/tar.1
MAN8=$SRC_DIR/man/tpx.8

# The option names of --help's option lines, one a line, sorted: the
# part before the description, split at commas, without arguments.
help_options() {
  $TAR --help | py 'import re, sys
names = set()
for line in sys.stdin:
    if not re.match(r"^ {2,6}-", line): continue
    head = re.split(r"(?<=\S)  +", line.strip())[0]
    for part in head.split(", "):
        names.add(re.split(r"[= \[]", part)[0])
print("\n".join(sorted(names)))'
}
# The option names of the manual's option paragraphs (the line after .TP
# that starts with an option in bold).
man_options() {
  py 'import re, sys
lines = open(sys.argv[1]).read().split("\n")
names = set()
for tp, line in zip(lines, lines[1:]):
    if tp != ".TP" or not line.startswith("\\fB\\-"): continue
    text = re.sub(r"\\f[BIR]", "", line).replace("\\-", "-")
    for part in text.split(", "):
        names.add(re.split(r"[= \[]", part)[0])
print("\n".join(sorted(names)))' "$MAN1"
}

case_begin "the manual names every option --help prints, and no other"
assert "tar.1 was built" test -s "$MAN1"
help_options >help.txt
man_options >man.txt
assert "--help lists options" test "$(wc -l <help.txt)" -gt 100
check_out 0 "" diff help.txt man.txt
# Every option paragraph says something.
check_out 0 "" py 'import sys
lines = open(sys.argv[1]).read().split("\n")
for tp, names, text in zip(lines, lines[1:], lines[2:]):
    if tp == ".TP" and names.startswith("\\fB\\-") and (not text or text.startswith(".")):
        print("no text:", names)' "$MAN1"
# The -T rule, and the option that lifts it, whether or not it is in the table.
assert "lines of -T beginning with - are options" \
  grep -q "Unless.*verbatim.*files.*from" "$MAN1"

case_begin "both pages render without warnings"
if command -v groff >/dev/null 2>&1; then
  for page in "$MAN1" "$MAN8"; do
    check 0 "" "" groff -ww -z -man "$page"
  done
else
  echo "groff not installed: page warnings not checked"
fi
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$MAN1" >tar.txt 2>tar.err
  assert "man -l tar.1" test $? = 0 -a ! -s tar.err
  check_out 0 "NAME
SYNOPSIS
DESCRIPTION
OPTIONS
ENVIRONMENT
EXIT STATUS
EXAMPLES
SEE ALSO" bash -c "grep -E '^[A-Z][A-Z ]+\$' tar.txt"
  assert "groups as in --help" grep -qx '   Main operation mode' tar.txt
  assert "an option paragraph" grep -qE '^ +-f ARCHIVE, --file=ARCHIVE$' tar.txt
  MANWIDTH=80 man -l "$MAN8" >tpx.txt 2>tpx.err
  assert "man -l tpx.8" test $? = 0 -a ! -s tpx.err
  assert "tpx.8 options" grep -qE '^ +--debug-file=FILE$' tpx.txt
else
  echo "man not installed: pages not rendered"
fi

case_begin "cmake --install puts the pages in share/man"
if command -v cmake >/dev/null 2>&1 && [ -f "$BUILD/cmake_install.cmake" ]; then
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
  name=$(sed -n 's/^TAR_INSTALL_NAME:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
  DESTDIR=$PWD/root cmake --install "$BUILD" >/dev/null
  assert "tar.1 installed" cmp "$MAN1" "root$prefix/share/man/man1/$name.1"
  assert "tpx.8 installed" cmp "$MAN8" "root$prefix/share/man/man8/tpx.8"
  assert "tar installed" cmp "$TAR_BIN" "root$prefix/bin/$name"
  # The installed tar runs the installed tpx by default.
  check_out 0 "--tpx-command=$prefix/libexec/tpx" bash -c "'root$prefix/bin/$name' --show-defaults | grep -o -- '--tpx-command=[^ ]*'"
  assert "tpx installed where tar looks" test -x "root$prefix/libexec/tpx"
else
  echo "no cmake build tree: install not checked"
fi

finish
