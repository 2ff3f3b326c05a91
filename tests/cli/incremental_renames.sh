#!/bin/bash
# Incremental levels with renamed, moved and swapped directories, restored
# level by level; the threshold for files named on the command line; purging
# never follows a symbolic link.
source "$(dirname "$0")/lib.sh"

# The rename entries of the first directory of ARCHIVE, one per line.
renames() { $TAR -tvvf "$1" -G | sed -n '1,/^$/p' | grep -E '^[XRT] ' || true; }

# make_level K: level K of t/ under the snapshot snap.
make_level() { check 0 "" "" $TAR -cf "l$1.tar" -g snap t; }

# restore_all HOW K: levels 0..K restored in order into a new out/ with
# -g /dev/null, -G, or -G naming t, each with status 0 and no output; the
# result must equal t/.
restore_all() {
  local how=$1 k=$2 l
  rm -rf out
  mkdir out
  for l in $(seq 0 "$k"); do
    case $how in
      g) check 0 "" "" $TAR -C out -x -g /dev/null -f "l$l.tar" ;;
      G) check 0 "" "" $TAR -C out -x -G -f "l$l.tar" ;;
      named) check 0 "" "" $TAR -C out -x -G -f "l$l.tar" t ;;
    esac
  done
  assert "restored with $how: the tree as it was" diff -r --no-dereference t out/t
  assert "restored with $how: no temporary directory left" \
    test -z "$(find out -name 'tar.*')"
}

restore_every_way() {
  local how
  for how in g G named; do restore_all "$how" "$1"; done
}

case_begin "swap two directories and move a third into one of them"
mkdir -p t/P t/Q t/S
echo data >t/S/f
echo p >t/P/p
make_level 0
mv t/P t/tmp
mv t/Q t/P
mv t/tmp t/Q
mv t/S t/P/Sm
make_level 1
restore_every_way 1
# Nothing changes: no renames, and the restore still ends right.
make_level 2
check_out 0 "" renames l2.tar
restore_every_way 2

case_begin "a directory renamed, then its parent: only the two own renames"
mkdir -p t/A/B/C
echo c >t/A/B/C/c
make_level 0
mv t/A/B t/A/X
mv t/A t/Y
make_level 1
check_out 0 "R t/A
T t/Y
R t/Y/B
T t/Y/X" renames l1.tar
restore_every_way 1

case_begin "only the directory whose own name changed is reported as renamed"
mkdir -p t/x/in/deep t/y
make_level 0
mv t/x t/z
mv t/y t/z/in/y
check 0 "" "tar: t/z: Directory has been renamed from \`t/x'
tar: t/z/in/y: Directory has been renamed from \`t/y'" \
  $TAR -cf l1.tar -g snap --warning=rename-directory t
restore_every_way 1

case_begin "a file replaced by a directory, then a directory moved into it"
mkdir -p t/D/E
echo g >t/D/E/g
echo was-a-file >t/F
make_level 0
rm t/F
mkdir t/F
mv t/D t/F/D
make_level 1
restore_every_way 1

case_begin "renames onto names held by a removed directory and a removed file"
mkdir -p t/A t/B/inner t/C
echo a >t/A/a
echo b >t/B/inner/b
echo c >t/C/c
echo f >t/f
make_level 0
rm -r t/B t/f
mv t/A t/B
mv t/C t/f
make_level 1
restore_every_way 1

case_begin "a directory moved onto the name of its removed parent"
mkdir -p t/P/K
echo k >t/P/K/k
echo p >t/P/p
make_level 0
mv t/P/K t/K
rm -r t/P
mv t/K t/P
make_level 1
restore_every_way 1

case_begin "a directory leaves a removed parent for the directory that takes its name"
mkdir -p t/A/C t/B
echo c >t/A/C/c
echo a >t/A/a
echo b >t/B/b
make_level 0
mv t/A/C t/B/C
rm -r t/A
mv t/B t/A
make_level 1
restore_every_way 1

case_begin "a parent and its child exchange their names"
mkdir -p t/x/y
echo outer >t/x/o
echo inner >t/x/y/i
make_level 0
mv t/x/y t/z
mv t/x t/z/y
mv t/z t/x
make_level 1
restore_every_way 1

case_begin "a cycle of three directories over three levels, with moves into them"
mkdir -p t/a t/b t/c t/m
for d in a b c m; do echo $d >t/$d/$d; done
make_level 0
mv t/a t/tmp
mv t/c t/a
mv t/b t/c
mv t/tmp t/b
mv t/m t/a/m
make_level 1
mv t/a/m t/m2
mv t/b t/tmp
mv t/c t/b
mv t/tmp t/c
make_level 2
touch -d @1700000000 t/m2/m
chmod 700 t/b
make_level 3
restore_every_way 3

case_begin "renames follow --transform, --strip-components and --one-top-level"
mkdir -p t/A/B t/P t/Q
echo f >t/A/B/f
echo p >t/P/p
make_level 0
mv t/P t/tmp
mv t/Q t/P
mv t/tmp t/Q
mv t/A/B t/P/B
make_level 1
# option|where the restored t/ lands
while IFS='|' read -r opt where; do
  rm -rf out
  mkdir out
  for l in 0 1; do check 0 "" "" $TAR -C out -x -G "$opt" -f "l$l.tar"; done
  assert "restored with $opt" diff -r t "out/$where"
done <<EOF
--transform=s,^t,u,|u
--strip-components=1|.
--one-top-level=X|X/t
EOF

case_begin "a named subdirectory receives the directories moved into it"
mkdir -p t/A/B t/C t/D
echo f >t/A/B/f
echo g >t/C/g
echo z >t/D/z
make_level 0
mv t/A/B t/C/B2
mv t/D t/C/D2
make_level 1
for where in before after; do
  rm -rf out
  mkdir out
  check 0 "" "" $TAR -C out -x -G -f l0.tar
  case $where in
    before) check 0 "" "" $TAR -C out -x -G -f l1.tar t/C ;;
    after) check 0 "" "" $TAR -x -G -f l1.tar -C out t/C ;;
  esac
  assert "-C $where the name: t/C restored" diff -r t/C out/t/C
done

case_begin "a level whose renamed directory is missing on disk says so"
mkdir -p t/a
echo a >t/a/a
make_level 0
mv t/a t/b
make_level 1
mkdir out
check 2 "" "tar: Cannot rename \`t/a' to \`t/b': No such file or directory
tar: Exiting with failure status due to previous errors" $TAR -C out -x -G -f l1.tar

case_begin "purging never follows a symbolic link the previous level held"
mkdir w outside dest
echo precious >outside/precious
ln -s ../outside w/top
(cd w && $TAR -G -cf ../l0.tar top)
rm w/top
mkdir w/top
echo new >w/top/new
(cd w && $TAR -G -cf ../l1.tar top)
check 0 "" "" $TAR -C dest -G -xf l0.tar
check 0 "top/
top/new" "" $TAR -C dest -G -xvf l1.tar
assert "outside untouched" test "$(ls outside)" = precious
assert "the link became a directory" test -d dest/top -a ! -L dest/top
assert "with its file" test "$(cat dest/top/new)" = new

case_begin "replayed renames never pass through a link on disk that leads outside"
mkdir -p t/s/A outside/A
echo a >t/s/A/a
echo precious >outside/A/keep
make_level 0
mv t/s/A t/s/B
make_level 1
mkdir out
check 0 "" "" $TAR -C out -x -g /dev/null -f l0.tar
# Someone replaced a directory of the restore with a link out of it.
rm -rf out/t/s
ln -s ../../outside out/t/s
check 2 "" "tar: t/s/A: Refusing to follow a symbolic link out of the extraction directory
tar: Cannot rename \`t/s/A' to \`t/s/B'
tar: Exiting with failure status due to previous errors" $TAR -C out -x -g /dev/null -f l1.tar t/
assert "outside untouched" test "$(ls outside)" = A -a "$(ls outside/A)" = keep

case_begin "files named individually are judged by the threshold"
mkdir -p d/empty
echo f >f
touch -d @1000000000 f
$TAR -cf i0.tar -g snap f d/empty
check_out 0 "d/empty/
f" $TAR -tf i0.tar
$TAR -cf i1.tar -g snap f d/empty
check_out 0 "d/empty/" $TAR -tf i1.tar
echo changed >>f
$TAR -cf i2.tar -g snap f d/empty
check_out 0 "d/empty/
f" $TAR -tf i2.tar
touch -d @1000 old
touch -d @3000 new
check 0 "new" "tar: Option --newer-mtime: Treating date \`@2000' as 1970-01-01 00:33:20
tar: old: file is unchanged; not dumped" $TAR -G --newer-mtime=@2000 -cvf x.tar old new
check_out 0 "new" $TAR -tf x.tar

finish
