#!/bin/bash
# Extraction options that scripts and packaging tools pass:
# --one-top-level, --keep-directory-symlink, --skip-old-files.
source "$(dirname "$0")/lib.sh"

# A small tree: a, b/c, pkg/x, and h a hard link to a.
make_src() {
  mkdir -p src/b src/pkg
  echo a >src/a
  echo c >src/b/c
  echo x >src/pkg/x
  ln src/a src/h
}

case_begin "--one-top-level: every member below the archive's name without its suffixes"
make_src
(cd src && $TAR -cf ../pkg-1.0.tar a b pkg h)
tree="pkg-1.0
pkg-1.0/a
pkg-1.0/b
pkg-1.0/b/c
pkg-1.0/h
pkg-1.0/pkg
pkg-1.0/pkg/x"
for name in pkg-1.0.tar pkg-1.0.tar.gz pkg-1.0.tgz pkg-1.0.tar.xz pkg-1.0.tbz2; do
  [ "$name" = pkg-1.0.tar ] || cp pkg-1.0.tar "$name"
  rm -rf pkg-1.0
  # The suffix names the default directory; the data is read as it is.
  check_out 0 "" $TAR --one-top-level -xf "$name"
  check_out 0 "$tree" bash -c 'find pkg-1.0 | sort'
done
assert "hard link nested with its target" test "$(stat -c %h pkg-1.0/a)" = 2
assert "the listing is not changed" test "$($TAR --one-top-level -tf pkg-1.0.tar | head -1)" = a

case_begin "--one-top-level=DIR, with -C, and members already below DIR"
make_src
(cd src && $TAR -cf ../t.tar a pkg h)
mkdir out
check_out 0 "" $TAR -C out --one-top-level=pkg -xf t.tar
# pkg/x stays pkg/x, not pkg/pkg/x.
check_out 0 "out/pkg
out/pkg/a
out/pkg/h
out/pkg/x" bash -c 'find out/pkg | sort'
assert "hard link" test "$(stat -c %h out/pkg/a)" = 2
# Names written as ./pkg/..., and DIR given as pkg/ or ./pkg, are below it too.
(cd src && $TAR -cf ../dot.tar ./pkg ./a)
ln src/pkg/x src/pkg/y
(cd src && $TAR -cf ../dotlink.tar ./pkg/x ./pkg/y)
for row in "dot.tar pkg" "dot.tar pkg/" "dot.tar ./pkg" "t.tar pkg/" "dotlink.tar pkg"; do
  set -- $row
  rm -rf out && mkdir out
  check_out 0 "" $TAR -C out --one-top-level="$2" -xf "$1"
  check_out 0 "pkg" ls out
  assert "$row: pkg/x not nested twice" test -f out/pkg/x -a ! -e out/pkg/pkg
done
assert "hard link named ./pkg/y" test out/pkg/y -ef out/pkg/x

case_begin "--one-top-level: incremental renames happen below DIR too"
mkdir -p home/old
echo f >home/old/f
$TAR -cf l0.tar -g s.snar home
mv home/old home/new
$TAR -cf l1.tar -g s.snar home
# A directory of the same name here is not the archive's to rename.
rm -rf home && mkdir -p home/old && echo mine >home/old/mine
check_out 0 "" $TAR --one-top-level=restore -G -xf l0.tar
check_out 0 "" $TAR --one-top-level=restore -G -xf l1.tar
check_out 0 "home
home/old
home/old/mine
restore
restore/home
restore/home/new
restore/home/new/f" bash -c 'find home restore | sort'

case_begin "--one-top-level without a name to take it from"
make_src
(cd src && $TAR -cf ../archive a)
check 2 "" "tar: Cannot deduce top-level directory name; please set it explicitly with --one-top-level=DIR
Try \`tar --help' or \`tar --usage' for more information." $TAR --one-top-level -xf archive
check_out 0 "" $TAR --one-top-level=given -xf archive
assert "explicit name" test -f given/a

case_begin "--keep-directory-symlink keeps a link to a directory and fills its target"
mkdir -p src/d real
echo f >src/d/f
(cd src && $TAR -cf ../t.tar d)
ln -s real d
for opt in "" -U --overwrite --recursive-unlink; do
  rm -f real/f
  check_out 0 "" $TAR --keep-directory-symlink $opt -xf t.tar
  assert "still a link (${opt:-default})" test -L d
  assert "target filled (${opt:-default})" test "$(cat real/f)" = f
done
# Without it the link is replaced by the archived directory.
check_out 0 "" $TAR -xf t.tar
assert "replaced" bash -c '[ -d d ] && [ ! -L d ] && [ -f d/f ]'

case_begin "--keep-directory-symlink leaves a link to a file or a dangling link to be replaced"
mkdir -p src/d
echo f >src/d/f
(cd src && $TAR -cf ../t.tar d)
echo file >target
ln -s target d
check_out 0 "" $TAR --keep-directory-symlink -xf t.tar
assert "a directory now" bash -c '[ -d d ] && [ ! -L d ]'
assert "the file it named untouched" test "$(cat target)" = file

case_begin "--skip-old-files leaves existing files silently and succeeds"
make_src
ln -s a src/s
(cd src && $TAR -cf ../t.tar a b s)
mkdir -p b
echo mine >a
echo mine >b/c
ln -s nowhere s
check_out 0 "" $TAR --skip-old-files -xf t.tar
assert "a kept" test "$(cat a)" = mine
assert "b/c kept" test "$(cat b/c)" = mine
assert "link kept" test "$(readlink s)" = nowhere
# The last old-files option given wins, as for the others.
check_out 0 "" $TAR --skip-old-files --overwrite -xf t.tar
assert "replaced when --overwrite comes last" test "$(cat a)" = a

case_begin "the new options are in the help"
$TAR --help >help.out
for l in \
  "      --keep-directory-symlink   preserve existing symlinks to directories when" \
  "      --skip-old-files       don't replace existing files when extracting," \
  "      --one-top-level[=DIR]  extract every member below DIR (by default the"; do
  assert "help line: $l" grep -qxF -- "$l" help.out
done

finish
