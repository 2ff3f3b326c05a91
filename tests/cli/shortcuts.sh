#!/bin/bash
# Work left out because it would change nothing must really change nothing:
# owner and mode on extraction, names cleared before extracting, the order
# of a buffered listing and its diagnostics, and records moved in large
# pieces by delete.
source "$(dirname "$0")/lib.sh"

# stat_line FILE...: mode, owner and group of each file, by number.
stat_line() { stat -c '%a %u:%g %n' "$@"; }

if [ "$(id -u)" = 0 ]; then
  case_begin "root: a new file gets its archived owner, group and mode exactly"
  mkdir src && cd src
  echo a >plain && chmod 644 plain
  echo b >private && chmod 600 private
  echo c >setuid && chmod 4755 setuid
  echo d >theirs && chmod 640 theirs && chown nobody:nogroup theirs
  cd ..
  $TAR -cf a.tar -C src plain private setuid theirs || exit 2
  # A set-group-ID directory hands its group to new files: the archived
  # group (root's) must still be set.
  mkdir sgid && chgrp nogroup sgid && chmod 2775 sgid
  mkdir plaindir
  for d in sgid plaindir; do
    check_out 0 "" $TAR -xf a.tar -C $d
    check_out 0 "644 0:0 $d/plain
600 0:0 $d/private
4755 0:0 $d/setuid
640 65534:65534 $d/theirs" stat_line $d/plain $d/private $d/setuid $d/theirs
  done
  # Over existing files of another owner and mode, --overwrite keeps the
  # file and must set both.
  chown nobody:nogroup plaindir/plain && chmod 600 plaindir/plain
  check_out 0 "" $TAR -xf a.tar -C plaindir --overwrite plain
  check_out 0 "644 0:0 plaindir/plain" stat_line plaindir/plain
else
  echo "skip: owner and mode shortcuts need root"
fi

case_begin "extracting clears files, empty directories and refuses full ones"
for i in 1 2 3 4; do head -c 3000 /dev/zero | tr '\0' x >f$i; done
ln -s f1 l5
$TAR -cf a.tar f1 f2 f3 f4 l5 || exit 2
mkdir x && cd x
mkdir f1 && echo old >f2 && mkdir f3 && echo >f3/in && ln -s nowhere f4 && mkdir l5
check 2 "" "tar: f3: Cannot open: File exists
tar: Exiting with failure status due to previous errors" $TAR -xf ../a.tar
check_out 0 "3000 3000 3000 f1" sh -c 'echo $(stat -c %s f1 f2 f4) $(readlink l5)'
assert "f4 is a file, not the old link" test -f f4 -a ! -L f4
assert "the full directory stays" test -f f3/in
cd ..

case_begin "a listing and its diagnostics keep their order in one file"
for i in 1 2 3; do head -c 3000 /dev/zero | tr '\0' x >f$i; done
$TAR -cf a.tar -b1 f1 f2 f3 || exit 2
# Damage the second header: its checksum no longer matches.
python3 -c "
b = bytearray(open('a.tar', 'rb').read()); b[512 * 7 + 148] ^= 1
open('a.tar', 'wb').write(b)"
both() { "$@" >out 2>&1; cat out; }
check_out 0 "f1
tar: Skipping to next header
f3
tar: Exiting with failure status due to previous errors" both $TAR -tf a.tar
check_out 0 "f1
tar: Skipping to next header
f3
tar: Exiting with failure status due to previous errors" both $TAR -xvf a.tar -C .

case_begin "delete from a file of many large records keeps every other member whole"
python3 - <<'PY'
import os
for i in range(60):
    with open("m%02d" % i, "wb") as f:
        f.write(bytes((i * 7 + j) % 251 for j in range(i * 40000 % 300001)))
PY
for b in 1 20 2048; do
  $TAR -cf a$b.tar -b$b m* || exit 2
  check_out 0 "" $TAR --delete -b$b -f a$b.tar m00 m01 m30 m59
  mkdir o$b
  check_out 0 "" $TAR -xf a$b.tar -b$b -C o$b
  check_out 0 "56" sh -c "ls o$b | wc -l"
  assert "members after the deleted ones are unchanged (-b$b)" \
    sh -c "for f in o$b/*; do cmp -s \$f \${f#o$b/} || exit 1; done"
  assert "the archive ends on a record (-b$b)" test $(($(stat -c %s a$b.tar) % (512 * b))) = 0
done

case_begin "remote writes sent ahead of their replies: a failure counts from the record it hit"
# The server may write 200 KiB; the archive needs about 2 MB.
printf '#!/bin/bash\nshift\n[ "$1" = -l ] && shift 2\ntrap "" XFSZ\nulimit -f 200\nexec "$@"\n' >rsh
chmod +x rsh
head -c 2000000 /dev/zero | tr '\0' x >big
echo small >small
totals() { "$@" 2>&1 | sed 's/ (.*//'; }
check_out 0 "Total bytes written: 204800
tar: localhost\\:$PWD/out.tar: Cannot write: File too large
tar: Error is not recoverable: exiting now" totals $TAR --totals -cf "localhost:$PWD/out.tar" \
  --rsh-command="$PWD/rsh" --tpx-command="$TPX_BIN" big
check_out 0 "204800" stat -c %s out.tar
# Within the limit everything arrives, the last replies read at the end.
check_out 0 "" $TAR -cf "localhost:$PWD/ok.tar" --rsh-command="$PWD/rsh" --tpx-command="$TPX_BIN" small
check_out 0 "small" $TAR -tf ok.tar

finish
