#!/bin/bash
# What a run loads before it reads an archive: the decompression libraries
# only when an archive needs one, and a library that cannot be loaded leaves
# its format to the compressor program.
source "$(dirname "$0")/lib.sh"

have() { command -v "$1" >/dev/null 2>&1; }
inproc=" $($TAR --version | sed -n 's/^Compressed archives read in process: //p') "
# Libraries the program is linked with load at every start: nothing to test.
linked=$(ldd "$TAR_BIN" 2>/dev/null | grep -oE 'lib(z|bz2|lzma|zstd|isal|acl)\.so[.0-9]*' | sort -u | tr '\n' ' ')

make_tree() {
  mkdir dir
  seq 1 2000 >dir/nums
  printf 'one\n' >dir/one
  touch -d @1000000000 dir dir/nums dir/one
}
listing="dir/nums
dir/one"

case_begin "a plain archive is listed without loading a decompression or ACL library"
if ! have strace; then
  echo "skip: strace is not installed"
elif [ -n "$linked" ]; then
  echo "skip: $linked linked into the program, not loaded on demand"
else
  make_tree
  $TAR -cf a.tar dir/nums dir/one
  strace -f -qq -e trace=openat -o trace.out "$TAR_BIN" -tf a.tar >list.out 2>&1
  check_out 0 "$listing" cat list.out
  loaded=$(grep -oE 'lib(z|bz2|lzma|zstd|isal|acl)\.so[.0-9]*' trace.out | sort -u | tr '\n' ' ')
  check_out 0 "" echo -n "$loaded"
fi

case_begin "a compression library that cannot be loaded leaves the format to its program"
if [[ $inproc != *" gzip "* ]] || ! have gzip || ! have strace; then
  echo "skip: gzip is not read in process by this build, or gzip or strace is not installed"
else
  make_tree
  $TAR -czf a.tgz dir/nums dir/one
  # The library this build decodes gzip with, as loaded for the listing.
  strace -f -qq -e trace=openat -o open.out "$TAR_BIN" -tf a.tgz >/dev/null 2>&1
  lib=$(grep -oE 'lib(z|isal)\.so[.0-9]*' open.out | head -1)
  if [ -z "$lib" ] || [[ $(ldd "$TAR_BIN") == *"$lib"* ]]; then
    echo "skip: the gzip library is linked into the program, not loaded on demand"
  else
    mkdir libs
    printf 'not a library\n' >"libs/$lib"
    check_out 0 "$listing" env LD_LIBRARY_PATH="$PWD/libs" "$TAR_BIN" -tzf a.tgz
    check_out 0 "$listing" env LD_LIBRARY_PATH="$PWD/libs" "$TAR_BIN" -tf a.tgz
    # The program is what reads it now: its child shows in the trace.
    LD_LIBRARY_PATH="$PWD/libs" strace -f -qq -e trace=execve -o exec.out "$TAR_BIN" -tf a.tgz >/dev/null 2>&1
    assert "gzip was run" grep -q 'execve("[^"]*gzip"' exec.out
  fi
fi

case_begin "the locale: UTF-8 names as they are in a UTF-8 locale, escaped under C or an unknown category"
if ! locale -a 2>/dev/null | grep -qiE '^c\.utf-?8$'; then
  echo "skip: no C.UTF-8 locale on this system"
else
  mkdir u
  touch "u/$(printf '\303\251')" "u/$(printf 'b\377')"
  $TAR -cf u.tar u/* 2>/dev/null
  check_out 0 "u/b\377
u/$(printf '\303\251')" env -u LC_ALL LANG=C.UTF-8 "$TAR_BIN" -tf u.tar
  check_out 0 "u/b\377
u/\303\251" env -u LC_ALL LANG=C "$TAR_BIN" -tf u.tar
  # One category that cannot be set leaves every category "C".
  check_out 0 "u/b\377
u/\303\251" env -u LC_ALL LANG=C.UTF-8 LC_MESSAGES=xx_NOWHERE "$TAR_BIN" -tf u.tar
  # A category the program does not consult changes nothing.
  check_out 0 "u/b\377
u/$(printf '\303\251')" env -u LC_ALL LANG=C.UTF-8 LC_TIME=xx_NOWHERE LC_MONETARY=xx_NOWHERE "$TAR_BIN" -tf u.tar
fi

case_begin "long options read by -T are known however -T is named"
printf 'text\n' >f
$TAR -cf a.tar f
printf -- '--to-std\nf\n' >l
for words in "-xf a.tar -T l" "-xT l -f a.tar" "-x --files-from=l -f a.tar" "-x --files-f l -f a.tar"; do
  # shellcheck disable=SC2086
  check_out 0 "text" $TAR $words
done
printf -- '--no-such\n' >bad
check 64 '' "tar: unrecognized option '--no-such'
Try \`tar --help' or \`tar --usage' for more information." $TAR -tf a.tar -T bad

finish
