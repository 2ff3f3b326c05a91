#!/bin/bash
# Appending to and deleting from a large archive: appending must seek over
# the members already there, and deleting a member near the end must move
# only what follows it. Prints the system calls each operation makes.
set -eu
TAR=${TAR:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for i in 1 2 3 4 5; do head -c 50000000 /dev/urandom >big$i; done
echo small >s
"$TAR" -cf a.tar big1 big2 big3 big4 s big5
echo "archive: $(stat -c %s a.tar) bytes"
for op in "-rf a.tar s" "--delete -f a.tar s"; do
  echo "== tar $op"
  strace -c -e trace=read,write,lseek "$TAR" $op 2>&1 | grep -E 'read|write|lseek|total'
done
