#!/bin/bash
# The manual pages: tar.1 names every option --help prints, both pages
# render, and the install puts them where man looks.
source "$(dirname "$0")/lib.sh"

BUILD=$(dirname "$TAR_BIN")
MAN1=$BUILD/tar.1
MAN8=$BUILD/tpx.8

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
DATES
FILE NAME TRANSFORMATIONS
INCREMENTAL BACKUPS
MULTI-VOLUME ARCHIVES
ARCHIVE FORMATS
PAX OPTIONS
COMPRESSION
WARNINGS
CHECKPOINTS
QUOTING STYLES
REMOTE ARCHIVES
ENVIRONMENT
EXIT STATUS
EXAMPLES
SEE ALSO" bash -c "grep -E '^[A-Z][A-Z -]+\$' tar.txt"
  assert "groups as in --help" grep -qx '   Main operation mode' tar.txt
  assert "an option paragraph" grep -qE '^ +-f ARCHIVE, --file=ARCHIVE$' tar.txt
  MANWIDTH=80 man -l "$MAN8" >tpx.txt 2>tpx.err
  assert "man -l tpx.8" test $? = 0 -a ! -s tpx.err
  assert "tpx.8 options" grep -qE '^ +--debug-file=FILE$' tpx.txt
else
  echo "man not installed: pages not rendered"
fi

# items PAGE SECTION: the tags of the tagged paragraphs of SECTION, one a
# line, as the reader sees them (bold and italics dropped).
items() {
  py 'import re, sys
lines = open(sys.argv[1]).read().split("\n")
on = False
for tp, tag in zip(lines, lines[1:]):
    if tp.startswith(".SH"):
        on = tp[3:].strip().strip(chr(34)) == sys.argv[2]
    if on and tp == ".TP":
        tag = re.sub(r"^\.B ", "", tag)
        print(re.sub(r"\\f[BIRP]|\\&", "", tag).replace("\\-", "-").replace("\\e", "\\"))' "$1" "$2"
}

case_begin "each date the manual shows is read as a date"
py 'import re, sys
part = open(sys.argv[1]).read().split(".SH \"DATES\"")[1].split(".SH")[0]
block = part.split(".nf\n")[1].split("\n.fi")[0]
for line in block.split("\n"):
    for d in re.split(r"  +", line.replace("\\-", "-"))[0].split(", "):
        print(d)' "$MAN1" >man.txt
assert "dates listed" grep -qx '@1700000000' man.txt
echo data >f
while read -r d; do
  check 0 "" "" $TAR --mtime="$d" -cf a.tar f
done <man.txt
check 2 "" "tar: Unknown date format \`2 dayz ago'
Try \`tar --help' or \`tar --usage' for more information." $TAR --mtime="2 dayz ago" -cf a.tar f

case_begin "the manual's warning keywords are the ones --warning knows"
items "$MAN1" WARNINGS >man.txt
$TAR --warning=no-such-class 2>&1 | sed -n "s/^  - \`\(.*\)'\$/\1/p" >tar.txt
check_out 0 "" diff tar.txt man.txt
assert "keywords listed" test -s man.txt

case_begin "the manual's quoting styles are --quoting-style's, each shown as tar shows names"
items "$MAN1" "QUOTING STYLES" >man.txt
check_out 0 "$($TAR --quoting-style=help)" cat man.txt
# Each style's line of examples is what a listing prints for the two names.
py 'import tarfile, io
with tarfile.open("q.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    for n in ("it'"'"'s a file", "tab\there"):
        t.addfile(tarfile.TarInfo(n), io.BytesIO())'
py 'import re, sys
lines = open(sys.argv[1]).read().split("\n")
on = False
for i, l in enumerate(lines):
    if l.startswith(".SH"):
        on = "QUOTING STYLES" in l
    if on and l == ".nf":
        unroff = lambda t: re.sub(r"\\f[BIRP]|\\&", "", t).replace("\\-", "-").replace("\\e", "\\")
        print(unroff(lines[i - 1]), unroff(lines[i + 1]))' "$MAN1" >shown.txt
while read -r style _; do
  want=$(grep "^$style " shown.txt | cut -d' ' -f2-)
  got=$($TAR --quoting-style="$style" -tf q.tar | sed 's/\t/<TAB>/g' | paste -sd'|' | sed 's/|/   /')
  assert "style $style: manual shows '$want', tar lists '$got'" test "$want" = "$got"
done <man.txt

case_begin "every checkpoint action of the manual is accepted, and only those"
items "$MAN1" CHECKPOINTS >man.txt
assert "actions listed" test "$(wc -l <man.txt)" -ge 6
echo data >f
while read -r action; do
  # A value in the tag is filled in: a number for SECONDS, a command or text else.
  a=$(printf '%s' "$action" | sed 's/\[=STRING\]//; s/=SECONDS/=0/; s/=COMMAND/=true/; s/=STRING/=x/')
  $TAR --checkpoint=1 --checkpoint-action="$a" -cf a.tar f >/dev/null 2>&1 </dev/null
  assert "--checkpoint-action=$a accepted" test $? = 0
  [ "$a" = echo ] || [ "$a" = dot ] || [ "$a" = bell ] ||
    check 2 "" "tar: ${a%%=*}: unknown checkpoint action
tar: Error is not recoverable: exiting now" $TAR --checkpoint-action="${a%%=*}" -cf a.tar f
done <man.txt
check 2 "" "tar: beep: unknown checkpoint action
tar: Error is not recoverable: exiting now" $TAR --checkpoint-action=beep -cf a.tar f

case_begin "every format of the manual writes an archive that format's reader takes"
items "$MAN1" "ARCHIVE FORMATS" >man.txt
check_out 0 "v7 oldkvt kvt ustar pax posix" bash -c "paste -sd' ' man.txt"
echo data >f
while read -r fmt; do
  check 0 "" "" $TAR --format="$fmt" -cf "$fmt.tar" f
  check_out 0 "f" py "import tarfile; print(*tarfile.open('$fmt.tar').getnames())"
done <man.txt

case_begin "the manual's pax keywords: protected ones cannot be deleted, the others can"
py 'import re, sys
text = open(sys.argv[1]).read()
part = text.split(".SH \"PAX OPTIONS\"")[1].split(".SH")[0]
words = re.search(r"are below;[^\n]*\n(?:\.PP\n)?(.*?)\.\n", part, re.S).group(1)
for w in words.replace("\n", " ").split(", "):
    print(w.replace("\\-", "-"))' "$MAN1" >man.txt
assert "keywords listed" grep -q '^mtime$' man.txt
echo data >f
while read -r kw mark; do
  if [ "$mark" = "(protected)" ]; then
    check 2 "" "tar: Pattern \`$kw' cannot be used
Try \`tar --help' or \`tar --usage' for more information." $TAR --format=pax --pax-option=delete="$kw" -cf a.tar f
  else
    check 0 "" "" $TAR --format=pax --pax-option=delete="$kw" -cf a.tar f
  fi
done <man.txt

case_begin "each suffix the manual gives for -a picks that program"
py 'import re, sys
text = open(sys.argv[1]).read()
part = text.split(".SH \"COMPRESSION\"")[1].split(".SH")[0]
part = part.split("suffix (the part after the last dot):")[1]
for prog, sufs in re.findall(r"\.TP\n\\fB(.*?)\\fR\n(.*)", part):
    for s in sufs.split(", "):
        print(prog, s.replace("\\&", "").lstrip("."))' "$MAN1" >man.txt
assert "suffixes listed" grep -q '^gzip gz$' man.txt
echo data >f
magic() { od -An -tx1 -N4 "$1" | tr -d ' \n'; }
declare -A want=([gzip]=1f8b [bzip2]=425a68 [xz]=fd377a58 [zstd]=28b52ffd [lzip]=4c5a4950 [lzma]=5d00 [lzop]=894c5a4f [compress]=1f9d)
while read -r prog suffix; do
  if ! command -v "$prog" >/dev/null; then
    echo "$prog not installed: .$suffix not checked"
    continue
  fi
  check 0 "" "" $TAR -caf "a.$suffix" f
  assert ".$suffix: made by $prog" bash -c "[[ \$(od -An -tx1 -N4 a.$suffix | tr -d ' \n') == ${want[$prog]}* ]]"
done <man.txt

case_begin "compressed archives on a pipe: the formats read in process need no option, others theirs"
# As the manual's example says: tar -xf - for those --version names, the
# option the message asks for otherwise.
assert "the manual shows a pipe that needs its option" grep -qF 'tar \-\-lzip \-xf \-' "$MAN1"
inproc=" $($TAR --version | sed -n 's/^Compressed archives read in process: //p') "
echo data >f
$TAR -cf plain.tar f
from_pipe() { cat packed | $TAR "$@"; }
while read -r prog opt; do
  if ! command -v "$prog" >/dev/null; then
    echo "$prog not installed: a pipe of it not checked"
    continue
  fi
  "$prog" -c <plain.tar >packed
  if [[ $inproc == *" $prog "* ]]; then
    check 0 "f" "" from_pipe -tf -
  else
    check 2 "" "tar: Archive is compressed. Use $opt option
tar: Error is not recoverable: exiting now" from_pipe -tf -
    check 0 "f" "" from_pipe $opt -tf -
  fi
done <<'EOF2'
gzip -z
bzip2 -j
xz -J
zstd --zstd
lzip --lzip
lzop --lzop
compress -Z
EOF2

case_begin "EXIT STATUS lists the statuses tar ends with, each produced here"
items "$MAN1" "EXIT STATUS" >man.txt
check_out 0 "0 1 2 64 128" bash -c "paste -sd' ' man.txt"
# The same time both ways: a second boundary between them would add
# "Mod time differs".
echo data >f && touch -d @1000000000 f
check 0 "" "" $TAR -cf a.tar f
echo dat2 >f && touch -d @1000000000 f
check 1 "f: Contents differ" "" $TAR -df a.tar
check 2 "" "tar: missing: Cannot stat: No such file or directory
tar: Exiting with failure status due to previous errors" $TAR -cf b.tar missing
check 2 "" "tar: You may not specify more than one \`-Acdtrux' or \`--test-label' option
Try \`tar --help' or \`tar --usage' for more information." $TAR -cx -f a.tar
check 64 "" "tar: unrecognized option '--frobnicate'
Try \`tar --help' or \`tar --usage' for more information." $TAR --frobnicate
# A remote name the remote shell would take as an option is refused
# before anything runs.
printf '#!/bin/sh\ntouch ran\n' >rsh
chmod +x rsh
check 128 "" "tar: Cannot connect to -l: resolve failed" $TAR --rsh-command="$PWD/rsh" -tf -l:a.tar
assert "the remote shell never ran" test ! -e ran

case_begin "tpx.8 lists the requests tpx answers"
py 'import re, sys
lines = open(sys.argv[1]).read().split("\n")
on = False
for tp, tag in zip(lines, lines[1:]):
    if tp.startswith(".SH"): on = "DESCRIPTION" in tp
    if on and tp == ".TP": print(re.sub(r"\\f[BIRP]", "", tag)[0])' "$MAN8" >man.txt
check_out 0 "O C L R W I S" bash -c "paste -sd' ' man.txt"
# Each request on a device that is not open gets a reply, and the server
# goes on; a letter not listed is refused and ends it.
check_out 1 "E9
Bad file descriptor
E9
Bad file descriptor
E9
Bad file descriptor
E9
Bad file descriptor
E9
Bad file descriptor
E9
Bad file descriptor
A0
E22
Garbage command" bash -c "printf 'L0\n0\nR1\nW0\nI6\n1\nS\nC\nO/dev/null\nO_RDONLY\nX\nC\n' | $TPX_BIN"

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
