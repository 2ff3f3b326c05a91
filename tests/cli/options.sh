#!/bin/bash
# Value checks of the option table, help, usage, version and defaults.
# Accepted values are shown by the run reaching a later check (a second
# archive name without -M, or a tape shorter than a record).
source "$(dirname "$0")/lib.sh"

HINT="Try \`tar --help' or \`tar --usage' for more information."
MULTI="tar: Multiple archive files require \`-M' option
$HINT"
SHORT="tar: Volume length cannot be less than record size
$HINT"
EMPTY="tar: Cowardly refusing to create an empty archive
$HINT"
FATAL="tar: Error is not recoverable: exiting now"

case_begin "blocking factor"
for b in 0 8388608 20k -1 '' 99999999999999999999999; do
  check 2 '' "tar: $b: Invalid blocking factor
$HINT" $TAR -t -b "$b"
done
check 2 '' "$MULTI" $TAR -t -b 8388607 -f a -f b
check 2 '' "$MULTI" $TAR -t -b ' 7' -f a -f b
# -b 2 is 1024 bytes, as long as a 1 KiB tape; -b 3 is longer. (The empty
# archive is refused only after the tape length check.)
check 2 '' "$EMPTY" $TAR -c -b 2 -L 1
check 2 '' "$SHORT" $TAR -c -b 3 -L 1

case_begin "record size"
check 2 '' "tar: Record size must be a multiple of 512.
$HINT" $TAR -t --record-size=1000
check 2 '' "tar: 4294967296: Invalid record size
$HINT" $TAR -t --record-size=4294967296
check 2 '' "tar: 1k: Invalid record size
$HINT" $TAR -t --record-size=1k
check 2 '' "$EMPTY" $TAR -c --record-size=1024 -L 1
check 2 '' "$SHORT" $TAR -c --record-size=1536 -L 1

case_begin "tape length"
check 2 '' "tar: 1x: Invalid tape length
$HINT" $TAR -t -L 1x
# -L implies -M, so two archive names are fine and the mode check follows.
check 2 '' "tar: You must specify one of the \`-Acdtrux' or \`--test-label'  options
$HINT" $TAR -L 100 -f a -f b

case_begin "compression programs"
check 2 '' "tar: Conflicting compression options
$HINT" $TAR -t -z -j
check 2 '' "tar: Conflicting compression options
$HINT" $TAR -t --lzip --lzma
check 2 '' "tar: Conflicting compression options
$HINT" $TAR -t -J -I xz2
for o in "-z -z" "-z --use-compress-program=gzip" "--gunzip --ungzip" "-Z --uncompress" "--lzop --lzop"; do
  check 2 '' "tar: Cannot update compressed archives
$HINT" $TAR -u $o -f a.tar x
done

case_begin "owner and group"
check 2 '' "$MULTI" $TAR -c --owner=1234 --group=2147483647 -f a -f b x
check 2 '' "$MULTI" $TAR -c --owner=root --group=root -f a -f b x
for v in -1 4294967295 2147483648 1x "$(printf 'u%.0s' $(seq 40))"; do
  check 2 '' "tar: $v: Invalid owner
$FATAL" $TAR -c --owner="$v" x
done
check 2 '' "tar: no-such-group-here: Invalid group
$FATAL" $TAR -c --group=no-such-group-here x
# The name is quoted as a message head.
check 2 '' "tar: a\\:b: Invalid group
$FATAL" $TAR -c --group=a:b x

case_begin "formats"
for f in v7 oldkvt ustar posix pax kvt; do
  check 2 '' "$MULTI" $TAR -t --format=$f -f a -f b
done
check 2 '' "tar: PAX: Invalid archive format
$HINT" $TAR -t --format=PAX
check 2 '' "tar: gnu: Invalid archive format
$HINT" $TAR -t -H gnu
# --old-archive and --portability are --format=v7: no KVT features then.
for o in --old-archive --portability; do
  check 2 '' "tar: KVT features wanted on incompatible archive format
$HINT" $TAR -c $o -M x
done
check 2 '' "tar: KVT features wanted on incompatible archive format
$HINT" $TAR -c --posix --format=ustar -G x
check 2 '' "$MULTI" $TAR -c --posix -G -f a -f b x

case_begin "checkpoint values"
for v in "" =10 =.100 =0x10 =010 =. =0; do
  check 2 '' "$MULTI" $TAR -t --checkpoint$v -f a -f b
done
for v in 10k .x 0x1g; do
  check 2 '' "tar: --checkpoint value is not an integer
$FATAL" $TAR -t --checkpoint=$v
done

case_begin "access-time preservation"
for v in "" =replace =rep =r =system =sys; do
  check 2 '' "$MULTI" $TAR -c --atime-preserve$v -f a -f b x
done
check 2 '' "tar: invalid argument \`x' for \`--atime-preserve'
Valid arguments are:
  - \`replace'
  - \`system'" $TAR -c --atime-preserve=x x
check 2 '' "tar: invalid argument \`REPLACE' for \`--atime-preserve'
Valid arguments are:
  - \`replace'
  - \`system'" $TAR -c --atime-preserve=REPLACE x

case_begin "mode changes"
for m in u+x,go-w 0644 07777 a=rwx u=g o-t +X g+s ug=r,o= u+rwxXst =; do
  check 2 '' "$MULTI" $TAR -c --mode="$m" -f a -f b x
done
for m in z+x 010000 0648 u u+z u+x, ,u+x "" 'u+x;'; do
  check 2 '' "tar: Invalid mode given on option
$FATAL" $TAR -c --mode="$m" x
done

case_begin "quoting styles"
check 2 '' "tar: Unknown quoting style \`C'. Try \`tar --quoting-style=help' to get a list.
$FATAL" $TAR --quoting-style=C
check 0 'literal
shell
shell-always
c
c-maybe
escape
locale
clocale' '' $TAR --quoting-style=help
# The style and the extra quote set reach names in messages.
check 2 '' "tar: a b: Invalid owner
$FATAL" $TAR -c --owner='a b' x
check 2 '' "tar: \"a b\": Invalid owner
$FATAL" $TAR --quoting-style=c -c --owner='a b' x
check 2 '' "tar: 'a b': Invalid owner
$FATAL" $TAR --quoting-style=shell -c --owner='a b' x
check 2 '' "tar: a \\b: Invalid owner
$FATAL" $TAR --quote-chars=b -c --owner='a b' x
check 2 '' "tar: a b: Invalid owner
$FATAL" $TAR --quote-chars=b --no-quote-chars=b -c --owner='a b' x

case_begin "sparse version, level, strip count, occurrence"
for v in 1.0 0 2.5 1.; do
  check 2 '' "$MULTI" $TAR -t --sparse-version=$v -f a -f b
done
for v in 1x 1.0.1 1.x 1,0 -1 +1 1.-1 99999999999 1.99999999999; do
  check 2 '' "tar: Invalid sparse version value
$HINT" $TAR -t --sparse-version=$v
done
check 2 '' "tar: Invalid incremental level value
$HINT" $TAR -c --level=1a x
check 2 '' "tar: Invalid incremental level value
$HINT" $TAR -c --level= x
for v in -1 +1 2147483648; do
  check 2 '' "tar: Invalid incremental level value
$HINT" $TAR -c --level=$v x
done
# Without --listed-incremental only a message; the run goes on.
check 2 '' "tar: --level is meaningless without --listed-incremental
$SHORT" $TAR -c --level=0 -b 3 -L 1 x
check 2 '' "$MULTI" $TAR -c --level=1 -g snap -f a -f b x
check 2 '' "tar: -1: Invalid number of elements
$HINT" $TAR -x --strip-components=-1
check 2 '' "tar: 4294967296: Invalid number of elements
$HINT" $TAR -x --strip-components=4294967296
check 2 '' "$MULTI" $TAR -x --strip-components=4294967295 -f a -f b
check 2 '' "tar: 1x: Invalid number
$FATAL" $TAR -x --occurrence=1x n
check 2 '' "$MULTI" $TAR -x --occurrence=18446744073709551615 -f a -f b n

case_begin "single-use options"
check 2 '' "tar: Only one --to-command option allowed
$HINT" $TAR -x --to-command=a --to-command=b
check 2 '' "tar: The --preserve option is deprecated, use --preserve-permissions --preserve-order instead
$MULTI" $TAR -x --preserve -f a -f b

case_begin "date-or-file arguments"
check 2 '' "tar: More than one threshold date
$HINT" $TAR -c -N @1 -N @2 x
check 2 '' "tar: More than one threshold date
$HINT" $TAR -c --newer-mtime=@1 --after-date=@2 x
check 2 '' "tar: ./missing: Cannot stat: No such file or directory
tar: Date sample file not found
$HINT" $TAR -c --mtime=./missing x
check 2 '' "tar: /no/such/file: Cannot stat: No such file or directory
tar: Date sample file not found
$HINT" $TAR -c -N /no/such/file x
touch ref
check 2 '' "$MULTI" $TAR -c --mtime=./ref -N ./ref -f a -f b x
check 2 '' "tar: Unknown date format \`bogus date'
$HINT" $TAR -c --mtime='bogus date' -f a -f b x
# With -v, a date read differently from how it was written is reported.
check 0 'ref' "tar: Option --mtime: Treating date \`@0' as 1970-01-01 00:00:00" \
  $TAR -c -v --mtime=@0 -f a.tar ref
check 0 'ref' "tar: Option --after-date: Treating date \`@86400' as 1970-01-02 00:00:00" \
  $TAR -c -v --newer=@86400 -f a.tar ref
check 0 'ref' '' $TAR -c -v --mtime='1970-01-01 00:00:00' -f a.tar ref
check 0 '' '' $TAR -c --mtime=@0 -f a.tar ref
assert "--mtime sets the header time" py "import tarfile; assert tarfile.open('a.tar').getmember('ref').mtime == 0"

case_begin "free-form dates reach the header through --mtime"
touch f
mtime_of() { py "import tarfile; print(tarfile.open('$1').getmember('f').mtime)"; }
while IFS='|' read -r text want; do
  $TAR -c --mtime="$text" -f m.tar f
  check_out 0 "$want" mtime_of m.tar
done <<'ROWS'
2010-03-10 12:34|1268224440
@1234567890|1234567890
10 Mar 2010 12:34 PST|1268253240
69-01-01|-31536000
68-01-01|3092601600
20100310|1268179200
2010-03-10 12:34 +0100|1268220840
ROWS
if [ -e /usr/share/zoneinfo/Europe/Berlin ]; then
  $TAR -c --mtime='TZ="Europe/Berlin" 2010-03-10 12:00' -f m.tar f
  check_out 0 1268218800 mtime_of m.tar
else
  echo "skipped: no time zone database for Europe/Berlin"
fi
$TAR -c --mtime='2 days ago' -f m.tar f
assert "2 days ago" py "import tarfile, time; d = time.time() - 172800 - tarfile.open('m.tar').getmember('f').mtime; assert 0 <= d < 60, d"
# Texts the parser rejects are usage errors: nothing is archived.
for text in '13 PM' '12:34 J' '2010-03-10 2010-03-11' '12:00 EST PST' '12:00 UTC EST'; do
  rm -f m.tar
  check 2 '' "tar: Unknown date format \`$text'
$HINT" $TAR -c --mtime="$text" -f m.tar f
  assert "no archive for $text" test ! -e m.tar
done

case_begin "each date option: a date, a file by any name, or a usage error"
mkdir d
touch -d @1000000 d/ref
touch -d @2000000 d/new
touch -d @3000000 today.txt
# The stored time of d/new after OPTION: --mtime stamps it, the threshold
# options keep it or leave it out (-N also looks at the status change
# time, which is now). A text that is no date may name a file without a
# leading "./".
stored() { py "import tarfile; print(' '.join(str(m.mtime) for m in tarfile.open('a.tar')))"; }
while IFS='|' read -r option text status out err; do
  rm -f a.tar
  err=$(printf '%b' "${err//@HINT@/$HINT}")
  text=${text//@PWD@/$PWD}
  check "$status" "" "$err" $TAR -cf a.tar "$option" "$text" d/new
  if [ "$status" = 0 ]; then
    check_out 0 "$out" stored
  else
    assert "nothing archived after $option=$text" test ! -e a.tar
  fi
done <<'ROWS'
--mtime|garbage|2||tar: Unknown date format `garbage'\n@HINT@
--newer|garbage|2||tar: Unknown date format `garbage'\n@HINT@
--after-date|garbage|2||tar: Unknown date format `garbage'\n@HINT@
-N|garbage|2||tar: Unknown date format `garbage'\n@HINT@
--newer-mtime|garbage|2||tar: Unknown date format `garbage'\n@HINT@
--mtime|d/ref|0|1000000|
--mtime|today.txt|0|3000000|
--mtime|@PWD@/d/ref|0|1000000|
--mtime|./d/ref|0|1000000|
--newer|d/ref|0|2000000|
--newer-mtime|today.txt|0||
-N|today.txt|0|2000000|
--newer-mtime|@PWD@/today.txt|0||
--mtime|d/missing|2||tar: Unknown date format `d/missing'\n@HINT@
--newer-mtime|./d/missing|2||tar: ./d/missing: Cannot stat: No such file or directory\ntar: Date sample file not found\n@HINT@
--mtime|@1234567890|0|1234567890|
--mtime|2010-03-10 12:34|0|1268224440|
--newer|@1500000|0|2000000|
--newer-mtime|@2500000|0||
ROWS

case_begin "show-defaults, version, help, usage"
# The build's choices: tpx where it installs it, rsh else ssh as found.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$(dirname "$TAR_BIN")/CMakeCache.txt" 2>/dev/null)
rsh=$(command -v rsh || command -v ssh || echo /usr/bin/rsh)
defaults="--format=kvt -f- -b20 --quoting-style=escape --tpx-command=${prefix:-/usr/local}/libexec/tpx --rsh-command=$rsh --sort=none --compress-threads=0"
check_out 0 "$defaults" $TAR --show-defaults
check_out 0 "$defaults" $TAR --format=v7 -b 40 --show-defaults
$TAR --version >version.out 2>&1
assert "version line" test "$(head -n 1 version.out)" = "tar (KVT tar) 1.23"
$TAR --help >help.out 2>help.err
assert "help succeeds quietly" test $? = 0 -a ! -s help.err
assert "usage line" test "$(head -n 1 help.out)" = "Usage: tar [OPTION...] [FILE]..."
for h in "Main operation mode:" "Operation modifiers:" "Overwrite control:" \
  "Select output stream:" "Handling of file attributes:" "Device selection and switching:" \
  "Device blocking:" "Archive format selection:" "FORMAT is one of the following:" \
  "Other archive format options:" "Compression options:" "Local file selection:" "File name transformations:" \
  "File name matching options (affect both exclude and include patterns):" \
  "Informative output:" "Compatibility options:" "Other options:"; do
  assert "heading $h" grep -qxF " $h" help.out
done
# Headings in the order of the table.
assert "heading order" bash -c "grep '^ [A-Z].*:\$' help.out | head -n 3 | tr '\n' '|' | grep -qx ' Main operation mode:| Operation modifiers:| Overwrite control:|'"
# Options in the order of the table, not sorted by name; blank lines only
# around headings and the list of format names.
section() { sed -n "/^ $1\$/,/^ [A-Z].*:\$/p" help.out | sed '$d'; }
check_out 0 " Main operation mode:

  -t, --list                 list the contents of an archive
  -x, --extract, --get       extract files from an archive
  -c, --create               create a new archive
  -d, --diff, --compare      find differences between archive and file system
  -r, --append               append files to the end of an archive
  -u, --update               only append files newer than copy in archive
  -A, --catenate, --concatenate   append tar files to an archive
      --delete               delete from the archive, rewriting it in place
                             (not on mag tapes!); an interrupted delete leaves
                             it damaged: keep a copy
      --test-label           test the archive volume label and exit" section "Main operation mode:"
# The format names alone under their heading, the format options after.
check_out 0 " FORMAT is one of the following:

  v7                         old V7 tar format
  oldkvt                     KVT format as per tar <= 1.12
  kvt                        KVT tar 1.13.x format
  ustar                      POSIX 1003.1-1988 (ustar) format
  pax                        POSIX 1003.1-2001 (pax) format
  posix                      same as pax" section "FORMAT is one of the following:"
check_out 0 " Other archive format options:

      --old-archive, --portability
                             same as --format=v7
      --posix                same as --format=posix
      --pax-option=keyword[[:]=value][,keyword[[:]=value]]...
                             control pax keywords
  -V, --label=TEXT           create archive with volume name TEXT; at
                             list/extract time, use TEXT as a globbing pattern
                             for volume name" section "Other archive format options:"
check_out 0 " Other options:

      --restrict             disable use of some potentially harmful options

  -?, --help                 Give this help list
      --usage                Give a short usage message
      --version              Print program version

Mandatory or optional arguments to long options are also mandatory or optional
for any corresponding short options." bash -c "sed -n '/^ Other options:\$/,/^for any/p' help.out"
assert "headings in table order" test "$(grep '^ [A-Z].*:$' help.out | tr '\n' '|')" = " Main operation mode:| Operation modifiers:| Overwrite control:| Select output stream:| Handling of file attributes:| Device selection and switching:| Device blocking:| Archive format selection:| FORMAT is one of the following:| Other archive format options:| Compression options:| Local file selection:| File name transformations:| File name matching options (affect both exclude and include patterns):| Informative output:| Compatibility options:| Other options:|"
for l in "  -x, --extract, --get       extract files from an archive" \
  "  -j, --bzip2                filter the archive through bzip2" \
  "  -z, --gzip, --gunzip, --ungzip   filter the archive through gzip" \
  "  -J, --xz                   filter the archive through xz" \
  "      --lzip                 filter the archive through lzip" \
  "      --lzop                 filter the archive through lzop" \
  "  -V, --label=TEXT           create archive with volume name TEXT; at" \
  "      --full-time            print file time to its full resolution" \
  "  v7                         old V7 tar format" \
  "  -o                         when creating, same as --old-archive; when" \
  "      --version              Print program version" \
  "KVT \`tar' saves many files together into a single tape or disk archive, and can" \
  "  nil, existing   numbered if numbered backups exist, simple otherwise" \
  "Valid arguments for the --quoting-style option are:" \
  "  shell-always" \
  "*This* tar defaults to:"; do
  assert "help line: $l" grep -qxF -- "$l" help.out
done
assert "hidden device letters" bash -c "! grep -q -- '-[0-9],' help.out"
# The defaults end the help one setting a line, never wrapped between them.
check_out 0 "*This* tar defaults to:
$($TAR --show-defaults | tr ' ' '\n')" bash -c "sed -n '/^\*This\* tar defaults to:\$/,\$p' help.out"
$TAR --usage >usage.out 2>&1
assert "usage" grep -q '^Usage: tar \[-txcdruASGnWkUOmpsMiBajzZJPhvlRwo?\] \[-g FILE\] \[-f ARCHIVE\]$' usage.out
# Where the lines wrap depends on the whole table; only the order counts.
assert "usage ends" bash -c "tr -s ' \n' '  ' <usage.out | grep -q ' \[--help\] \[--usage\] \[--version\] \[FILE\]\.\.\. *$'"
# The format names are help lines, not options.
for f in v7 oldkvt kvt ustar pax; do
  assert "no --$f in usage" bash -c "! grep -q -- '\[--$f\]' usage.out"
done
assert "--posix once in usage" test "$(grep -o -- '\[--posix\]' usage.out | wc -l)" = 1
check 0 "$(cat help.out)" '' $TAR '-?'

finish
