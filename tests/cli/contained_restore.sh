#!/bin/bash
# Incremental restores and transformed names stay beneath the extraction
# directory: names are resolved again after replayed renames, the purge
# works through the directory's descriptor, and a trailing slash left on a
# name never follows a link. Dumpdir members have a limit of size.
source "$(dirname "$0")/lib.sh"

# A sentinel tree outside every case's folder; no case may change it.
S=$T_ROOT/outside
mkdir -p "$S/dir/c"
echo keep >"$S/dir/c/keep"
echo precious >"$S/dir/precious"
chmod 0751 "$S/dir"
touch -d @1000000000 "$S/dir/c/keep" "$S/dir/precious" "$S/dir/c" "$S/dir" "$S"
snapshot() {
  find "$S" -printf '%p %y %m %u %n %s %T@ %C@ %l\n' | sort
  find "$S" -type f -exec md5sum {} + | sort
}
SENTINEL=$(snapshot)
sentinel_intact() { [ "$(snapshot)" = "$SENTINEL" ]; }

# mkar ARCHIVE ENTRY...: an archive written by Python's tarfile. Entries:
# file:NAME:TEXT, dir:NAME:MODE, sym:NAME:TARGET, link:NAME:TARGET, and
# D:NAME:ENTRIES, a dumpdir member whose entries are separated by "|".
mkar() {
  python3 - "$@" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for spec in sys.argv[2:]:
        kind, name, arg = spec.split(":", 2)
        i = tarfile.TarInfo(name)
        i.mtime, i.uid, i.gid = 1500000000, 1234, 1234
        data = b""
        if kind == "file":
            data = arg.encode()
        elif kind == "D":
            i.type, i.mode = b"D", 0o700
            data = (arg.replace("|", "\0") + "\0").encode() + b"\0" if arg else b"\0"
        elif kind == "dir":
            i.type, i.mode = tarfile.DIRTYPE, int(arg, 8)
        elif kind == "sym":
            i.type, i.linkname = tarfile.SYMTYPE, arg
        else:
            i.type, i.linkname = tarfile.LNKTYPE, arg
        i.size = len(data)
        t.addfile(i, io.BytesIO(data))
PY
}

refused() {
  local m
  for m in "$@"; do
    printf 'tar: %s: Refusing to follow a symbolic link out of the extraction directory\n' "$m"
  done
  printf 'tar: Exiting with failure status due to previous errors'
}

# Every link case runs with each of these, as a level restored with
# -g /dev/null and with -G.
POLICIES=("" -h --keep-directory-symlink --overwrite -U)

# ---------------------------------------------------------------- renames

# restore_case WHAT 'STDERR' FIRST_ENTRIES -- SECOND_ENTRIES: extract the
# first archive (a previous level, which plants links), then the second
# as an incremental level with each policy: status 2, STDERR exactly
# (a line matching "left in" is compared up to the staging directory's
# random suffix), the sentinel as it was.
restore_case() {
  local what=$1 want=$2 first=() second=() opt mode
  shift 2
  while [ "$1" != -- ]; do first+=("$1") && shift; done
  shift
  second=("$@")
  for mode in "-g /dev/null" -G; do
    for opt in "${POLICIES[@]}"; do
      case_begin "$what (${opt:-default}, $mode)"
      mkar one.tar "${first[@]}"
      mkar two.tar "${second[@]}"
      mkdir d
      check_out 0 "" $TAR -C d -xf one.tar
      # shellcheck disable=SC2086
      $TAR -C d $opt $mode -xf two.tar >/dev/null 2>err
      assert "status 2" test $? = 2
      assert "messages" test "$(sed -E 's/tar\.[A-Za-z0-9]{6}/tar.XXXXXX/' err)" = "$want"
      assert "sentinel unchanged" sentinel_intact
    done
  done
}

# The renames make a/b the planted link to outside: the directory a/b/c
# and its purge lie outside now.
for target in ../../../outside/dir "$S/dir"; do
  restore_case "a rename puts a link to outside ($target) above the directory purged" \
    "$(refused a/b/c)" \
    D:z:Yb "sym:z/b:$target" -- D:a/b/c:Rz\|Ta
done
# The same with the link two renames away, and a level whose own
# directories live through it.
restore_case "a chain of renames carries the link above later members" \
  "$(refused a/b/c a/b/c/new)" \
  D:z:Yb sym:z/b:../../../outside/dir -- D:a/b/c:Rz\|Ty\|Ry\|Ta file:a/b/c/new:new
# A directory moved to a place that an earlier rename of the level put
# behind the link: it stays parked, and the message says where.
restore_case "a move into a place behind a link moved there first" \
  "tar: a/b/c: Refusing to follow a symbolic link out of the extraction directory
tar: x: Directory left in \`./tar.XXXXXX/0'
tar: Exiting with failure status due to previous errors" \
  D:z:Yb sym:z/b:../../../outside/dir D:x:Yf file:x/f:f -- D:top:Rz\|Ta\|Rx\|Ta/b/c

case_begin "the purge removes a tree through descriptors, links inside it not followed"
mkar one.tar D:top:Dsub dir:top/sub:0755 sym:top/sub/out:../../../../outside/dir \
  "sym:top/sub/abs:$S/dir" file:top/sub/f:f
mkar two.tar D:top:
for mode in "-g /dev/null" -G; do
  rm -rf d && mkdir d
  check_out 0 "" $TAR -C d -xf one.tar
  # shellcheck disable=SC2086
  check_out 0 "top
tar: Deleting \`top/sub'" $TAR -C d $mode -xvf two.tar
  assert "sub removed ($mode)" test ! -e d/top/sub
  assert "sentinel unchanged ($mode)" sentinel_intact
done

case_begin "a rename onto the extraction directory itself removes nothing"
# Every spelling of "." (made safe, or as it is) as a directory's new
# name: the move is refused, nothing is emptied.
for to in . ./ d/.. .. / x/../.. top/.; do
  mkar r.tar "D:top:Dx|Rtop/x|T$to"
  rm -rf d && mkdir -p d/top/x && echo keep >d/keep && echo inside >d/top/x/inside
  (cd d && $TAR -x -G -f ../r.tar 2>../err)
  assert "$to: status 2" test $? = 2
  assert "$to: refused" grep -q "Cannot rename .*: Invalid argument" err
  assert "$to: the extraction directory keeps its files" test "$(cat d/keep)" = keep
  assert "$to: the directory stays where it was" test "$(cat d/top/x/inside)" = inside
  assert "$to: sentinel unchanged" sentinel_intact
done

# ---------------------------------------------------------------- slashes

case_begin "a name that --transform ends with a slash never follows a link there"
# l, planted by an earlier archive, leads to the sentinel's directory.
# Each member below is renamed l/; nothing may reach through the link.
for target in ../../outside/dir "$S/dir"; do
  for opt in "${POLICIES[@]}"; do
    for member in dir D file sym link; do
      rm -rf d && mkdir d
      mkar one.tar "sym:l:$target"
      case $member in
        dir) mkar two.tar dir:l:0700 ;;
        D) mkar two.tar D:l:Ynew file:l/new:new ;;
        file) mkar two.tar file:l:text ;;
        sym) mkar two.tar sym:l:elsewhere ;;
        link) mkar two.tar link:h:l ;;
      esac
      inc=()
      [ $member = D ] && inc=(-G)
      check_out 0 "" $TAR -C d -xf one.tar
      what="$member member, ${opt:-default}, link to $target"
      # shellcheck disable=SC2086
      $TAR -C d $opt "${inc[@]}" --transform 's,^l$,l/,' -xf two.tar >out 2>err
      status=$?
      # A directory over a link kept by -h or --keep-directory-symlink
      # is refused (and so is what it holds); everything else replaces
      # the link.
      if [ "$member" = dir -o "$member" = D ] && [ "$opt" = -h -o "$opt" = --keep-directory-symlink ]; then
        want=$(refused l)
        [ $member = D ] && want=$(refused l l/new)
        assert "refused ($what)" test $status = 2 -a "$(cat err)" = "$want"
        assert "the link stays ($what)" test -L d/l
      elif [ "$member" = link ]; then
        assert "status 0 ($what)" test $status = 0 -a ! -s err
        assert "a link to the link ($what)" test -L d/h
      else
        assert "status 0 ($what)" test $status = 0 -a ! -s err
        assert "no link to outside ($what)" test ! -L d/l -o "$(readlink d/l)" = elsewhere
      fi
      assert "sentinel unchanged ($what)" sentinel_intact
    done
  done
done

case_begin "a rename that --transform ends with a slash replaces the link, not its target"
# The rename entries are rewritten as member names are: l becomes l/,
# the name a link to outside holds now.
mkar one.tar "sym:l:../../outside/dir" D:z:Yf file:z/f:f
mkar two.tar D:top:Rz\|Tl
for opt in "${POLICIES[@]}"; do
  rm -rf d && mkdir d
  check_out 0 "" $TAR -C d -xf one.tar
  check_out 0 "top
tar: Deleting \`l'" $TAR -C d $opt -G --transform 's,^l$,l/,' -xvf two.tar
  assert "z moved in its place (${opt:-default})" test ! -L d/l -a "$(cat d/l/f)" = f
  assert "sentinel unchanged (${opt:-default})" sentinel_intact
done

# ---------------------------------------------------------------- limits

# bigdumpdir ARCHIVE SIZE: a dumpdir member "big" of SIZE bytes of entries
# "N" and a long name, then a file "after". Written sparse when the
# entries are zeros (SIZE given as "zeros:N").
bigdumpdir() {
  python3 - "$1" "$2" <<'PY'
import sys, tarfile
out, spec = sys.argv[1], sys.argv[2]
zeros = spec.startswith("zeros:")
size = int(spec.split(":")[-1])
with open(out, "wb") as f:
    i = tarfile.TarInfo("big")
    i.type, i.mode, i.size, i.mtime = b"D", 0o755, size, 1500000000
    f.write(i.tobuf(tarfile.GNU_FORMAT))
    if zeros:
        f.seek(size, 1)
    else:
        entry = b"N" + b"n" * 198 + b"\0"
        n, rest = divmod(size - 1, len(entry))
        f.write(entry * n + b"N" * rest + b"\0")
    pad = -size % 512
    f.write(b"\0" * pad)
    j = tarfile.TarInfo("after")
    j.size, j.mtime = 5, 1500000000
    f.write(j.tobuf(tarfile.GNU_FORMAT) + b"after" + b"\0" * 507 + b"\0" * 1024)
PY
}

# timed ARGS...: the archiver, its peak memory in KiB left in the file rss.
timed() { /usr/bin/time -f %M -o rss bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" "$@"; }

case_begin "a dumpdir member above 64 MiB is reported and skipped, the rest extracted"
bigdumpdir big.tar zeros:$((64 * 1024 * 1024 + 1))
too_large="tar: big: dumpdir member too large
tar: Exiting with failure status due to previous errors"
for how in "-G" "-g /dev/null"; do
  rm -rf d && mkdir d
  # shellcheck disable=SC2086
  timed -C d -x $how -f big.tar >out 2>err
  assert "status 2 ($how)" test $? = 2
  assert "reported ($how)" test "$(cat err)" = "$too_large"
  assert "not read ($how): $(tail -1 rss) KiB" test "$(tail -1 rss)" -lt 32768
  assert "not made ($how)" test ! -e d/big
  assert "the member after it ($how)" test "$(cat d/after)" = after
done
$TAR -t -G -vvv -f big.tar >out 2>err
assert "listing: status 2" test $? = 2
assert "listing: reported" test "$(cat err)" = "$too_large"
assert "listing: the member after it" grep -q ' after$' out

case_begin "a level of 20000 renames in one dumpdir is replayed, then purged"
# A renamed tree: 200 parents p<i> become q<i>, and within each the 99
# children c<j> become k<j> under the new name; s and t swap through the
# temporary directory. Each directory's file names where it was.
python3 - <<'PY'
import io, os, tarfile
pairs = [("X", "."), ("R", "s"), ("T", ""), ("R", "t"), ("T", "s"), ("R", ""), ("T", "t")]
want = {"s": "t", "t": "s"}
for d in ("s", "t"):
    os.makedirs("d/" + d)
    open("d/%s/f" % d, "w").write(d)
for i in range(200):
    pairs += [("R", "p%d" % i), ("T", "q%d" % i)]
    want["q%d" % i] = "p%d" % i
    for j in range(99):
        pairs += [("R", "q%d/c%d" % (i, j)), ("T", "q%d/k%d" % (i, j))]
        want["q%d/k%d" % (i, j)] = "p%d/c%d" % (i, j)
for d in want.values():
    os.makedirs("d/" + d, exist_ok=True)
    open("d/%s/f" % d, "w").write(d)
os.makedirs("d/top")
open("d/top/old", "w").close()
open("d/top/keep", "w").close()
data = b"".join(b"%s%s\0" % (l.encode(), n.encode()) for l, n in pairs) + b"Nkeep\0\0"
with tarfile.open("many.tar", "w", format=tarfile.GNU_FORMAT) as t:
    i = tarfile.TarInfo("top")
    i.type, i.mode, i.size, i.mtime = b"D", 0o755, len(data), 1500000000
    t.addfile(i, io.BytesIO(data))
open("want", "w").write(repr(sorted(want.items())))
PY
check 0 "" "" $TAR -C d -G -xf many.tar
tree_moved() {
  python3 - <<'PY'
import ast, os
want = dict(ast.literal_eval(open("want").read()))
got = {}
for root, dirs, files in os.walk("d"):
    rel = os.path.relpath(root, "d")
    if rel not in (".", "top"):
        got[rel] = open(os.path.join(root, "f")).read()
bad = sorted(set(want.items()) ^ set(got.items()))
if bad:
    print(len(bad), "differ, first:", bad[:4])
    raise SystemExit(1)
PY
}
assert "every directory in its new place, with its own files" tree_moved
assert "purged, the kept one kept" test ! -e d/top/old -a -e d/top/keep

case_begin "a dumpdir member within the limit is read once, not copied"
# The peak with a small dumpdir, then with one of 48 MiB: the bytes once
# and little more, where each extra copy would add 48 MiB.
bigdumpdir small.tar 1000
mkdir -p d/big
timed -C d -x -G -f small.tar
base=$(tail -1 rss)
bigdumpdir big.tar $((48 * 1024 * 1024))
touch d/big/gone
timed -C d -x -G -f big.tar >out 2>err
assert "status 0" test $? = 0 -a ! -s err
assert "purged" test ! -e d/big/gone
assert "the member after it" test "$(cat d/after)" = after
assert "peak $(tail -1 rss) KiB, $base KiB with a small one" \
  test "$(tail -1 rss)" -lt $((base + (48 + 16) * 1024))

finish
