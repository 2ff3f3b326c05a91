#!/bin/bash
# Program entry, modes, the traditional syntax, TAR_OPTIONS and the exit
# statuses of usage, parser and keyword errors.
source "$(dirname "$0")/lib.sh"

HINT="Try \`tar --help' or \`tar --usage' for more information."

case_begin "no mode"
check 2 '' "tar: You must specify one of the \`-Acdtrux' or \`--test-label'  options
$HINT" $TAR
check 2 '' "tar: You must specify one of the \`-Acdtrux' or \`--test-label'  options
$HINT" $TAR -f a.tar

case_begin "two modes; the same mode twice is accepted"
check 2 '' "tar: You may not specify more than one \`-Acdtrux' or \`--test-label' option
$HINT" $TAR -x -t
check 2 '' "tar: You may not specify more than one \`-Acdtrux' or \`--test-label' option
$HINT" $TAR --test-label --delete
check 2 '' "tar: Multiple archive files require \`-M' option
$HINT" $TAR -t -t -f a -f b

case_begin "traditional syntax"
check 2 '' "tar: Old option \`f' requires an argument.
$HINT" $TAR f
check 2 '' "tar: Old option \`b' requires an argument.
$HINT" $TAR tfb a.tar
# Each letter takes the next unused word, in order.
check 2 '' "tar: 0: Invalid blocking factor
$HINT" $TAR tfb a.tar 0
check 2 '' "tar: 0: Invalid blocking factor
$HINT" $TAR tbf 0 a.tar
check 2 '' "tar: Multiple archive files require \`-M' option
$HINT" $TAR tff a b
# An unknown letter reaches the parser as an option.
check 64 '' "tar: invalid option -- 'q'
$HINT" $TAR tq
# An empty bundle is no letters at all.
check 2 '' "tar: You must specify one of the \`-Acdtrux' or \`--test-label'  options
$HINT" $TAR ''

case_begin "parser errors end with status 64"
check 64 '' "tar: unrecognized option '--bogus'
$HINT" $TAR --bogus
check 64 '' "tar: invalid option -- 'q'
$HINT" $TAR -q
check 64 '' "tar: option '--file' requires an argument
$HINT" $TAR --file
check 64 '' "tar: option requires an argument -- 'f'
$HINT" $TAR -tf
check 64 '' "tar: option '--verbose' doesn't allow an argument
$HINT" $TAR --verbose=1
check 64 '' "tar: option '--no-' is ambiguous; possibilities: '--no-seek' '--no-check-device' '--no-overwrite-dir' '--no-ignore-command-error' '--no-same-owner' '--no-same-permissions' '--no-delay-directory-restore' '--no-xattrs' '--no-acls' '--no-selinux' '--no-auto-compress' '--no-null' '--no-verbatim-files-from' '--no-unquote' '--no-recursion' '--no-anchored' '--no-ignore-case' '--no-wildcards' '--no-wildcards-match-slash' '--no-quote-chars'
$HINT" $TAR --no-
# The parser names the program by the last component of argv[0]; the
# program's own messages keep argv[0] as it was invoked.
check 64 '' "tar: unrecognized option '--bogus'
$HINT" bash -c "exec -a ./bin/tar $TAR_BIN --bogus"
check 64 '' "tar: option requires an argument -- 'f'
$HINT" bash -c "exec -a /usr/bin/tar $TAR_BIN -tf"
check 2 '' "./bin/tar: You must specify one of the \`-Acdtrux' or \`--test-label'  options
Try \`./bin/tar --help' or \`./bin/tar --usage' for more information." bash -c "exec -a ./bin/tar $TAR_BIN"
for o in -0 -7h -8 -9; do
  check 64 '' "tar: Options \`-[0-7][lmh]' not supported by *this* tar
$HINT" $TAR $o
done

case_begin "long options abbreviate"
check 2 '' "tar: Multiple archive files require \`-M' option
$HINT" $TAR --cre --verbo --file=a --file b x

case_begin "standard input wanted twice"
check 2 '' "tar: Options \`-Aru' are incompatible with \`-f -'
$HINT" $TAR -r -f -
check 2 '' "tar: Options \`-Aru' are incompatible with \`-f -'
$HINT" $TAR -A -f -
check 2 '' "tar: Options \`-Aru' are incompatible with \`-f -'
$HINT" $TAR -u -f - x

case_begin "empty archive refused"
check 2 '' "tar: Cowardly refusing to create an empty archive
$HINT" $TAR -cf a.tar
assert "nothing created" test ! -e a.tar

case_begin "several archives need -M"
check 2 '' "tar: Multiple archive files require \`-M' option
$HINT" $TAR -f a -f b

case_begin "warning keywords"
VALID="Valid arguments are:
  - \`all'
  - \`alone-zero-block'
  - \`bad-dumpdir'
  - \`cachedir'
  - \`contiguous-cast'
  - \`file-changed'
  - \`file-ignored'
  - \`file-removed'
  - \`file-shrank'
  - \`file-unchanged'
  - \`filename-with-nuls'
  - \`ignore-archive'
  - \`ignore-newer'
  - \`new-directory'
  - \`rename-directory'
  - \`symlink-cast'
  - \`timestamp'
  - \`unknown-cast'
  - \`unknown-keyword'
  - \`xdev'"
check 2 '' "tar: invalid argument \`bogus' for \`--warning'
$VALID" $TAR --warning=no-bogus
check 2 '' "tar: invalid argument \`bogus' for \`--warning'
$VALID" $TAR --warning=bogus
check 2 '' "tar: ambiguous argument \`file' for \`--warning'
$VALID" $TAR --warning=file
# Exact words, unique prefixes and "none" pass; the mode check comes next.
for w in all none no-file-removed xdev no-xd alone unknown-k; do
  check 2 '' "tar: You must specify one of the \`-Acdtrux' or \`--test-label'  options
$HINT" $TAR --warning=$w
done

case_begin "totals signal names"
check 2 '' "tar: Unknown signal name: BOGUS
tar: Error is not recoverable: exiting now" $TAR --totals=BOGUS -t
check 2 '' "tar: Unknown signal name: usr1
tar: Error is not recoverable: exiting now" $TAR --totals=usr1 -t
for s in SIGUSR1 USR1 SIGUSR2 USR2 SIGHUP HUP SIGINT INT SIGQUIT QUIT; do
  check 2 '' "tar: Multiple archive files require \`-M' option
$HINT" $TAR --totals=$s -f a -f b
done

case_begin "TAR_OPTIONS words come first and split on blanks"
export TAR_OPTIONS='-v --owner=a\ b'
check 2 '' "tar: a b: Invalid owner
tar: Error is not recoverable: exiting now" $TAR -c x
# The traditional bundle is expanded before the words are put in.
check 2 '' "tar: a b: Invalid owner
tar: Error is not recoverable: exiting now" $TAR cf a.tar x
export TAR_OPTIONS=' 	--owner=x\\y\
 '
check 2 '' "tar: x\\\\y\\n: Invalid owner
tar: Error is not recoverable: exiting now" $TAR -c x
# A final backslash stays.
export TAR_OPTIONS='--owner=z\'
check 2 '' "tar: z\\\\: Invalid owner
tar: Error is not recoverable: exiting now" $TAR -c x
# The command line comes after them: its mode conflicts.
export TAR_OPTIONS='-t'
check 2 '' "tar: You may not specify more than one \`-Acdtrux' or \`--test-label' option
$HINT" $TAR -x
export TAR_OPTIONS='   '
check 2 '' "tar: You must specify one of the \`-Acdtrux' or \`--test-label'  options
$HINT" $TAR
unset TAR_OPTIONS

case_begin "checks after parsing"
check 2 '' "tar: KVT features wanted on incompatible archive format
$HINT" $TAR -c -M --format=ustar x
check 2 '' "tar: KVT features wanted on incompatible archive format
$HINT" $TAR -c -V lbl --format=v7 x
check 2 '' "tar: KVT features wanted on incompatible archive format
$HINT" $TAR -c -S -o x
check 2 '' "tar: --occurrence is meaningless without a file list
$HINT" $TAR -t --occurrence
check 2 '' "tar: --occurrence cannot be used in the requested operation mode
$HINT" $TAR -c --occurrence=2 x
check 2 '' "tar: Cannot combine --listed-incremental with --newer
$HINT" $TAR -c -g snap -N @5 x
check 2 '' "tar: Cannot verify multi-volume archives
$HINT" $TAR -c -W -M x
check 2 '' "tar: Cannot verify compressed archives
$HINT" $TAR -c -W -z x
check 2 '' "tar: Cannot use multi-volume compressed archives
$HINT" $TAR -c -M -z x
check 2 '' "tar: Cannot update compressed archives
$HINT" $TAR -u -z -f x.tar.gz names
check 2 '' "tar: Cannot update compressed archives
$HINT" $TAR -r -j -f x.tar names
check 2 '' "tar: Cannot update compressed archives
$HINT" $TAR --delete -J -f x.tar names
check 2 '' "tar: Cannot concatenate compressed archives
$HINT" $TAR -A -Z -f x.tar y.tar
check 2 '' "tar: --pax-option can be used only on POSIX archives
$HINT" $TAR -c --format=ustar --pax-option=a=b x
check 2 '' "tar: Volume length cannot be less than record size
$HINT" $TAR -c -L 1 -b 3 x
check 2 '' "tar: --preserve-order is not compatible with --listed-incremental
$HINT" $TAR -c -s -g snap x
assert "nothing touched" test ! -e x.tar.gz

case_begin "volume label length"
L99=$(printf 'l%.0s' $(seq 99))
L100=${L99}l
L81=${L99:0:81}
check 2 '' "tar: $L100: Volume label is too long (limit is 99 bytes)
$HINT" $TAR -c -V "$L100" x
check 2 '' "tar: ${L81}l: Volume label is too long (limit is 81 bytes)
$HINT" $TAR -c -M -V "${L81}l" x
check 2 '' "tar: Multiple archive files require \`-M' option
$HINT" $TAR -t -V "$L99" -f a -f b
check 2 '' "tar: Multiple archive files require \`-M' option
$HINT" $TAR -t --format=posix -V "$L100" -f a -f b
check 2 '' "tar: Volume length cannot be less than record size
$HINT" $TAR -c --format=posix -V "$L100" -L 1 -b 3 x

case_begin "standard input for -f and -T"
check 2 '' "tar: Options \`-T' and \`-f' both want standard input
$HINT" $TAR -x -T - -f -
# -f claims it only after parsing, so -T is named first even when later.
check 2 '' "tar: Options \`-T' and \`-f' both want standard input
$HINT" $TAR -t -f - -T -

case_begin "the end of the run"
echo hi >f
check 2 '' "tar: missing: Cannot stat: No such file or directory
tar: Exiting with failure status due to previous errors" $TAR -cf a.tar missing f
assert "the other file is archived" py "import tarfile; assert tarfile.open('a.tar').getnames() == ['f']"
# A fatal error after an error: no closing message, only the fatal one.
check 2 '' "tar: missing: Cannot stat: No such file or directory
tar: /nonexistent: Cannot chdir: No such file or directory
tar: Error is not recoverable: exiting now" $TAR -cf b.tar missing -C /nonexistent f
# A warning leaves the status alone.
check 0 '' "tar: missing: Warning: Cannot stat: No such file or directory" \
  $TAR -c --ignore-failed-read -f a.tar missing f
check 2 '' "tar: write error: No space left on device" bash -c "exec -a tar $TAR_BIN -cvf a.tar f >/dev/full"
check 2 '' "tar: write error: No space left on device" bash -c "exec -a tar $TAR_BIN --show-defaults >/dev/full"
# A closed descriptor 1 is taken read-only at start, so output to it fails.
check 2 '' "tar: write error: Bad file descriptor" bash -c "exec -a tar $TAR_BIN --show-defaults >&-"

case_begin "where listings go"
echo hi >f
$TAR -cf a.tar f
# With -O the member data owns standard output; names go to standard error.
check 0 'hi' 'f' $TAR -xvOf a.tar
check 0 '' '' $TAR -tf a.tar --index-file=idx
assert "index file" test "$(cat idx)" = f
check 2 '' "tar: no/idx: Cannot open: No such file or directory
tar: Exiting with failure status due to previous errors" $TAR -tf a.tar --index-file=no/idx
# A listing that cannot be written into the index file is not a success.
check 2 '' "tar: /dev/full: Cannot write: No space left on device
tar: Exiting with failure status due to previous errors" $TAR -tf a.tar --index-file=/dev/full

case_begin "TAPE names the archive when -f is not given"
echo hi >f
TAPE=x.tar check 0 '' '' $TAR -c f
assert "archive made" py "import tarfile; assert tarfile.open('x.tar').getnames() == ['f']"
check 0 '' '' $TAR -c f -f y.tar
TAPE=x.tar check 0 'f' '' $TAR -t

case_begin "--interactive answers"
echo hi >f
echo ho >g
echo he >h
check 0 "add \`f'?add \`g'?add \`h'?" '' bash -c "printf 'y\nno\nYes\n' | exec -a tar $TAR_BIN -cwf a.tar f g h"
assert "y and Y mean yes" py "import tarfile; assert tarfile.open('a.tar').getnames() == ['f', 'h']"
# End of input is no, for this and every later question, with a newline.
check 0 "add \`f'?add \`g'?
add \`h'?" '' bash -c "printf 'Y' | exec -a tar $TAR_BIN -cwf a.tar f g h"
assert "only the first" py "import tarfile; assert tarfile.open('a.tar').getnames() == ['f']"
check 0 "add \`f'?add \`g'?
add \`h'?" '' bash -c "printf '\n' | exec -a tar $TAR_BIN -cwf a.tar f g h"

case_begin "TAR_OPTIONS with an exclusion holding a blank"
mkdir d
touch 'd/a b' d/c
TAR_OPTIONS='-v --exclude=a\ b' check 0 'd/
d/c' '' $TAR -cf a.tar d

case_begin "a file list counts as names for create"
: >empty.lst
check 0 '' '' $TAR -c -T empty.lst -f a.tar
assert "an archive of no members" py "import tarfile; assert tarfile.open('a.tar').getnames() == []"
printf 'f\n' >one.lst
echo hi >f
check 0 'f' '' $TAR -cv -T one.lst -f b.tar

case_begin "--utc and -t give the long listing"
echo hi >f
touch -d @86400 f
$TAR -cf a.tar f
check 0 '-rw-r--r-- root/root         3 1970-01-02 00:00 f' '' $TAR -t --utc -f a.tar
check 0 'f' '' $TAR -t -f a.tar
check 0 '-rw-r--r-- root/root         3 1970-01-02 00:00 f' '' $TAR -tv -f a.tar

case_begin "unreadable exclusion list"
check 2 '' "tar: nofile: No such file or directory
tar: Error is not recoverable: exiting now" $TAR -c -X nofile -f a.tar f
assert "nothing created" test ! -e a.tar

case_begin "allocation failure"
echo hi >f
# The sanitizers reserve more address space than the limit allows.
if ldd "$TAR_BIN" 2>/dev/null | grep -q 'libasan'; then
  echo "skipped: memory limit under the sanitizers"
else
  check 2 '' "tar: memory exhausted
tar: Error is not recoverable: exiting now" bash -c "ulimit -v 200000; exec -a tar $TAR_BIN -b 8388607 -cf a.tar f"
fi

finish
