#!/bin/bash
# Extraction stays beneath its directory: symbolic links already on disk
# (left by an earlier archive) are followed only while they stay inside,
# and a file being replaced survives a cut archive or a full disk.
source "$(dirname "$0")/lib.sh"

# A sentinel tree outside every case's folder. No case may change it: its
# listing (names, types, modes, link counts, sizes, times, link targets)
# and contents are compared after each case.
S=$T_ROOT/outside
mkdir -p "$S/sub"
echo precious >"$S/precious"
echo deep >"$S/sub/deep"
chmod 0751 "$S/sub"
ln -s precious "$S/plink"
touch -d @1000000000 "$S/precious" "$S/sub/deep" "$S/sub" "$S"
snapshot() {
  find "$S" -printf '%p %y %m %n %s %T@ %C@ %l\n' | sort
  find "$S" -type f -exec md5sum {} + | sort
}
SENTINEL=$(snapshot)
sentinel_intact() { [ "$(snapshot)" = "$SENTINEL" ]; }

# mkar ARCHIVE ENTRY...: an archive written by Python's tarfile. Entries:
# file:NAME:TEXT, dir:NAME:MODE, sym:NAME:TARGET, link:NAME:TARGET.
mkar() {
  python3 - "$@" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for spec in sys.argv[2:]:
        kind, name, arg = spec.split(":", 2)
        i = tarfile.TarInfo(name)
        i.mtime = 1500000000
        if kind == "file":
            data = arg.encode()
            i.size = len(data)
            t.addfile(i, io.BytesIO(data))
            continue
        if kind == "dir":
            i.type, i.mode = tarfile.DIRTYPE, int(arg, 8)
        elif kind == "sym":
            i.type, i.linkname = tarfile.SYMTYPE, arg
        else:
            i.type, i.linkname = tarfile.LNKTYPE, arg
        t.addfile(i)
PY
}

refused() {
  local m
  for m in "$@"; do
    printf 'tar: %s: Refusing to follow a symbolic link out of the extraction directory\n' "$m"
  done
  printf 'tar: Exiting with failure status due to previous errors'
}

# Options every escape attempt is tried with.
POLICIES=("" -U --overwrite -k --skip-old-files --recursive-unlink -h --keep-directory-symlink
  --keep-newer-files --backup)

# escape_case WHAT FIRST_ENTRIES -- SECOND_ENTRIES -- REFUSED_MEMBERS...
# Extract the first archive (which plants links), then the second one
# with each policy; the second must be refused as listed and the sentinel
# stay as it was.
escape_case() {
  local what=$1 first=() second=() members=() opt
  shift
  while [ "$1" != -- ]; do first+=("$1") && shift; done
  shift
  while [ "$1" != -- ]; do second+=("$1") && shift; done
  shift
  members=("$@")
  for opt in "${POLICIES[@]}"; do
    case_begin "$what (${opt:-default})"
    mkar one.tar "${first[@]}"
    mkar two.tar "${second[@]}"
    mkdir d
    check_out 0 "" $TAR -C d -xf one.tar
    check 2 "" "$(refused "${members[@]}")" $TAR -C d $opt -xf two.tar
    assert "sentinel unchanged" sentinel_intact
  done
}

escape_case "a relative link to outside, then members through it" \
  sym:l:../../outside -- file:l/precious:new file:l/new:new sym:l/plink:new -- \
  l/precious l/new l/plink
escape_case "a dangling link to outside, then members that would make directories there" \
  sym:l:../../outside/missing -- file:l/f:new dir:l/g:0700 -- l/f l/g
escape_case "an absolute link to outside, then members through it" \
  "sym:l:$S" -- file:l/precious:new dir:l/sub:0777 file:l/sub/deep:new -- \
  l/precious l/sub l/sub/deep
escape_case "a hard link whose target passes through a link to outside" \
  sym:l:../../outside -- link:h:l/precious link:l/h2:precious -- h l/h2
escape_case "links through links: a relative chain that climbs out" \
  sym:up:.. sym:up2:up/.. sym:in:up2/outside -- file:in/precious:new file:up2/outside/new:new -- \
  in/precious up2/outside/new
case_begin "an absolute link into a sibling whose name begins with the extraction directory's"
mkdir d
ln -s ../../outside dd
mkar one.tar "sym:l:$PWD/dd"
mkar two.tar file:l/precious:new
check_out 0 "" $TAR -C d -xf one.tar
check 2 "" "$(refused l/precious)" $TAR -C d -xf two.tar
assert "sentinel unchanged" sentinel_intact

case_begin "a directory member over a link to outside"
mkar one.tar sym:l:../../outside
mkar two.tar dir:l:0700
mkdir d
check_out 0 "" $TAR -C d -xf one.tar
# Kept only when asked, and then refused because it leads outside.
for opt in -h --keep-directory-symlink; do
  check 2 "" "$(refused l)" $TAR -C d $opt -xf two.tar
  assert "still a link ($opt)" test -L d/l
  assert "sentinel unchanged ($opt)" sentinel_intact
done
# Otherwise the link is replaced by a real directory.
for opt in "" -U --overwrite --recursive-unlink; do
  rm -rf d && mkdir d
  check_out 0 "" $TAR -C d -xf one.tar
  check_out 0 "" $TAR -C d $opt -xf two.tar
  assert "a real directory (${opt:-default})" bash -c '[ -d d/l ] && [ ! -L d/l ]'
  assert "its mode (${opt:-default})" test "$(stat -c %a d/l)" = 700
  assert "sentinel unchanged (${opt:-default})" sentinel_intact
done

case_begin "delayed directory status never lands through a link put there later"
# x/deep waits for its status (--delay-directory-restore); then x becomes
# a link to a link to outside, where sub/deep is a sentinel file.
mkar one.tar sym:sub:../../outside/sub
mkar two.tar dir:x/deep:0700 sym:x:sub
mkdir d
check_out 0 "" $TAR -C d -xf one.tar
check_out 0 "" $TAR -C d --delay-directory-restore --recursive-unlink -xf two.tar
assert "x is the link" test -L d/x
assert "sentinel unchanged" sentinel_intact

case_begin "links that stay inside are followed"
mkdir -p d/usr/lib d/sub
# Relative, through "..", and absolute into the extraction directory.
ln -s usr/lib d/lib
ln -s .. d/sub/up
ln -s "$PWD/d/usr" d/abs
mkar two.tar file:lib/x:x file:sub/up/usr/y:y file:abs/z:z dir:abs/new:0700 link:h:lib/x
for opt in "" -U --overwrite -k --recursive-unlink -h; do
  rm -rf d/usr/lib/x d/usr/y d/usr/z d/h d/usr/new
  check_out 0 "" $TAR -C d $opt -xf two.tar
  assert "lib/x (${opt:-default})" test "$(cat d/usr/lib/x)" = x
  assert "sub/up/usr/y (${opt:-default})" test "$(cat d/usr/y)" = y
  assert "abs/z (${opt:-default})" test "$(cat d/usr/z)" = z
  assert "hard link (${opt:-default})" test "$(stat -c %h d/usr/lib/x)" = 2
  assert "directory status (${opt:-default})" test "$(stat -c %a d/usr/new)" = 700
  assert "links kept (${opt:-default})" bash -c '[ -L d/lib ] && [ -L d/sub/up ] && [ -L d/abs ]'
done
assert "sentinel unchanged" sentinel_intact

case_begin "the extraction directory itself may be reached through a link"
mkdir -p real/usr
ln -s real d
ln -s "$PWD/real/usr" real/abs
mkar two.tar file:abs/z:z
check_out 0 "" $TAR -C d -xf two.tar
assert "through the link" test "$(cat real/usr/z)" = z

case_begin "extracting into / refuses nothing"
# The same link, climbing out of "d" but not out of "/". Every member
# lands in this case's folder.
mkdir -p d elsewhere
ln -s ../elsewhere d/l
rel=${PWD#/}
mkar from-d.tar file:l/f:f
mkar from-root.tar "file:$rel/d/l/f:f"
check 2 "" "$(refused l/f)" $TAR -C d -xf from-d.tar
assert "not followed from d" test ! -e elsewhere/f
check_out 0 "" $TAR -C / -xf from-root.tar
assert "followed from /" test "$(cat elsewhere/f)" = f

case_begin "--absolute-names still follows links on disk"
mkdir -p d elsewhere
ln -s ../elsewhere d/l
mkar two.tar file:l/f:f dir:l/sub:0700 link:l/h:l/f
check_out 0 "" $TAR -C d -P -xf two.tar
assert "written through the link" test "$(cat elsewhere/f)" = f
assert "directory status through the link" test "$(stat -c %a elsewhere/sub)" = 700
assert "hard link through the link" test "$(stat -c %h elsewhere/f)" = 2

case_begin "a refused member does not stop the rest"
mkar one.tar sym:l:../../outside
mkar two.tar file:a:a file:l/precious:new file:b:b
mkdir d
check_out 0 "" $TAR -C d -xf one.tar
check 2 "" "$(refused l/precious)" $TAR -C d -xf two.tar
assert "members around it" test "$(cat d/a d/b)" = ab
assert "sentinel unchanged" sentinel_intact
# Sent to standard output, the member touches nothing on disk.
check_out 0 "new" $TAR -C d -xOf two.tar l/precious
check 2 "" "$(refused l/precious)" $TAR -C d -U -xOf two.tar l/precious
assert "sentinel unchanged" sentinel_intact

case_begin "incremental renames never go through a link to outside"
# A directory member's rename entries (R from, T to; X makes a temporary
# directory) naming places through l, a link to outside.
mkdumpdir() {
  python3 - "$1" "$2" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    data = sys.argv[2].replace("|", "\0").encode() + b"\0"
    i = tarfile.TarInfo("top")
    i.type, i.mode, i.size, i.mtime = b"D", 0o755, len(data), 1500000000
    t.addfile(i, io.BytesIO(data))
PY
}
for row in "Rx|Tl/precious|:l/precious:x:l/precious" "Rl/sub|Tx|:l/sub:l/sub:x"; do
  IFS=: read -r dump member from to <<<"$row"
  rm -rf d && mkdir -p d/x
  ln -s ../../outside d/l
  mkdumpdir two.tar "$dump"
  check 2 "top" "tar: $member: Refusing to follow a symbolic link out of the extraction directory
tar: Cannot rename \`$from' to \`$to'
tar: Exiting with failure status due to previous errors" $TAR -C d -G -xvf two.tar
  assert "sentinel unchanged ($dump)" sentinel_intact
  assert "x kept ($dump)" test -d d/x
done
# A temporary directory asked for through the link is not made there.
rm -rf d && mkdir -p d/x
ln -s ../../outside d/l
mkdumpdir two.tar "Xl|Rx|T|R|Tx|"
$TAR -C d -G -xf two.tar 2>/dev/null
assert "sentinel unchanged (X)" sentinel_intact
assert "x back in place (X)" test -d d/x

# ---------------------------------------------------------------- replacing

# A file of 30000 bytes; its data starts after the 512-byte header.
python3 -c 'import sys; sys.stdout.write("n" * 30000)' >new.txt
python3 - "$T_ROOT/big.tar" <<'PY'
import sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.USTAR_FORMAT) as t:
    t.add("new.txt", arcname="f")
PY
rm new.txt

case_begin "a cut archive keeps the file it would have replaced"
for opt in "" --keep-newer-files --backup; do
  for cut in 600 1024 10240 10752 20000 30511; do
    rm -rf d && mkdir d
    echo old >d/f
    touch -d @1000000000 d/f
    ln d/f d/other
    head -c $cut "$T_ROOT/big.tar" >cut.tar
    $TAR -C d $opt -xf cut.tar >/dev/null 2>err
    assert "status 2 (${opt:-default}, $cut bytes)" test $? = 2
    assert "an error said why (${opt:-default}, $cut bytes)" grep -q 'Unexpected EOF' err
    assert "old contents (${opt:-default}, $cut bytes)" test "$(cat d/f)" = old
    assert "same file (${opt:-default}, $cut bytes)" test "$(stat -c %h d/f)" = 2
    assert "no temporary left (${opt:-default}, $cut bytes)" \
      test "$(ls -A d)" = "$(printf 'f\nother')"
  done
done

case_begin "a fatal read error keeps the old file and removes the temporary"
if ! command -v gzip >/dev/null; then
  echo "skipped: no gzip"
else
  mkdir d src
  head -c 30000 /dev/urandom >src/f
  $TAR -C src -czf whole.tar.gz f
  head -c 15000 whole.tar.gz >cut.tar.gz
  echo old >d/f
  $TAR -C d -xzf cut.tar.gz >/dev/null 2>err
  assert "status 2" test $? = 2
  assert "fatal" grep -q 'Error is not recoverable' err
  assert "old contents" test "$(cat d/f)" = old
  assert "no temporary" test "$(ls -A d)" = f
fi

case_begin "a complete replacement takes the member's status and leaves no temporary"
mkdir d
echo old >d/f
ln d/f d/other
chmod 0600 d/f
check_out 0 "" $TAR -C d -xf "$T_ROOT/big.tar"
assert "new contents" test "$(wc -c <d/f)" = 30000
assert "the other name keeps the old file" test "$(cat d/other)" = old
assert "member's mode" test "$(stat -c %a d/f)" = 644
assert "no temporary" test "$(ls -A d)" = "$(printf 'f\nother')"

case_begin "--overwrite and --unlink-first keep their meanings"
mkdir d
echo old >d/f
ln d/f d/other
check_out 0 "" $TAR -C d --overwrite -xf "$T_ROOT/big.tar"
assert "written in place" test "$(wc -c <d/other)" = 30000
echo old >d/g
ln d/g d/g2
mkar g.tar file:g:new
check_out 0 "" $TAR -C d -U -xf g.tar
assert "removed first" test "$(cat d/g2)" = old
assert "new file" test "$(cat d/g)" = new

case_begin "a full disk keeps the old file and says why"
mkdir d
if ! mount -t tmpfs -o size=2m tmpfs d 2>/dev/null; then
  echo "skipped: cannot mount a small tmpfs here"
else
  head -c 100000 /dev/zero | tr '\0' o >d/f
  python3 - <<'PY'
import io, tarfile
with tarfile.open("full.tar", "w") as t:
    i = tarfile.TarInfo("f")
    i.size = 3 << 20
    t.addfile(i, io.BytesIO(b"n" * i.size))
PY
  $TAR -C d -xf full.tar >/dev/null 2>err
  assert "status 2" test $? = 2
  assert "the reason" grep -qx 'tar: f: Cannot write: No space left on device' err
  assert "old file whole" test "$(tr -d o <d/f | wc -c)$(wc -c <d/f)" = 0100000
  assert "no temporary" test "$(ls -A d)" = f
  umount d
fi

finish
