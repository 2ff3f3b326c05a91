#!/bin/bash
# --exclude-vcs-ignores: the ignore files of git, Mercurial, Bazaar and CVS
# met while creating exclude names below their directory.
source "$(dirname "$0")/lib.sh"

list_created() { "$TAR_BIN" --sort=name "$@" -cf - p | "$TAR_BIN" -tf -; }

case_begin "git: globs, anchoring, directories only, negation, deeper files win"
mkdir -p p/src/deep p/build p/logs p/doc/build
touch p/a.o p/src/b.o p/src/keep.o p/src/deep/c.o p/src/deep/d.o p/build/x p/logs/l \
  p/doc/build/y p/doc/build.txt p/top.tmp p/src/top.tmp p/src/x.log p/README '#hash' p/'#hash' \
  p/'sp ' p/sp p/src/build
printf '%s\n' '*.o' '!keep.o' '/top.tmp' 'build/' '# a comment' '' 'logs' '\#hash' \
  'src/deep/c*' 'sp\ ' >p/.gitignore
printf '%s\n' 'x.log' '!d.o' >p/src/.gitignore
check_out 0 "p/
p/.gitignore
p/README
p/doc/
p/doc/build.txt
p/sp
p/src/
p/src/.gitignore
p/src/build
p/src/deep/
p/src/deep/d.o
p/src/keep.o
p/src/top.tmp" list_created --exclude-vcs-ignores
# Without the option every name is there.
check_out 0 "26" sh -c "$TAR_BIN -cf - p | $TAR_BIN -tf - | wc -l"

case_begin "Mercurial: regular expressions by default, glob syntax and prefixes"
mkdir -p p/gen p/sub/gen p/sub/x
touch p/a.pyc p/sub/b.pyc p/gen/f p/sub/gen/f p/ok p/sub/x/tmp1 p/core.1 p/core
printf '%s\n' '# comment' '^gen/' 'core\.[0-9]+$' 'syntax: glob' '*.pyc' 'sub/x/tmp?' >p/.hgignore
check_out 0 "p/
p/.hgignore
p/core
p/gen/
p/ok
p/sub/
p/sub/gen/
p/sub/gen/f
p/sub/x/" list_created --exclude-vcs-ignores

case_begin "Bazaar: globs, RE: expressions, ./ anchoring, ! exceptions; CVS: this directory only"
mkdir -p p/s p/cvs/sub
touch p/a.tmp p/keep.tmp p/s/z.bak p/rootonly p/s/rootonly p/cvs/a.x p/cvs/y p/cvs/sub/b.x p/cvs/z p/cvs/w
printf '%s\n' '*.tmp' '!keep.tmp' 'RE:.*\.bak' './rootonly' >p/.bzrignore
printf '%s\n' 'w' '!' '*.x y' >p/cvs/.cvsignore
check_out 0 "p/
p/.bzrignore
p/cvs/
p/cvs/.cvsignore
p/cvs/sub/
p/cvs/sub/b.x
p/cvs/w
p/cvs/z
p/keep.tmp
p/s/
p/s/rootonly" list_created --exclude-vcs-ignores

case_begin "with -C, --exclude and --exclude-vcs; an ignore file above the named directory is not read"
mkdir -p top/p/sub
touch top/p/a.log top/p/b.txt top/p/sub/c.log top/p/sub/d.txt
printf '*.log\n' >top/p/.gitignore
printf 'b.txt\n' >top/.gitignore
check_out 0 "p/
p/sub/
p/sub/d.txt" sh -c "$TAR_BIN --sort=name -C top --exclude-vcs-ignores --exclude-vcs --exclude=b.txt -cf - p | $TAR_BIN -tf -"
check_out 0 "p/
p/.gitignore
p/b.txt
p/sub/
p/sub/d.txt" sh -c "$TAR_BIN --sort=name -C top --exclude-vcs-ignores -cf - p | $TAR_BIN -tf -"

case_begin "incremental dumps: -g levels 0 and 1, restore, and -G"
mkdir -p p/sub p/bld
touch p/a p/b.o p/sub/c.o p/sub/d p/bld/x
printf '%s\n' '*.o' 'bld/' >p/.gitignore
printf '!c.o\n' >p/sub/.gitignore
touch -d @1000 p/* p/.gitignore p/sub/* p/sub/.gitignore p/bld/x
# Ignored names are listed as not dumped, like excluded ones, so that
# extraction keeps such files rather than purging them.
check_out 0 "p/
Y .gitignore
Y a
N b.o
N bld
D sub

p/sub/
Y .gitignore
Y c.o
Y d

p/.gitignore
p/a
p/sub/.gitignore
p/sub/c.o
p/sub/d" sh -c "$TAR_BIN --exclude-vcs-ignores -g snap -cf l0.tar p && $TAR_BIN -tvvf l0.tar -G | sed -E 's/^[-d][rwx-]{9} .* //'"
touch p/new.o p/sub/e.o p/sub/f p/bld/y
check_out 0 "p/
p/sub/
p/sub/f" sh -c "$TAR_BIN --exclude-vcs-ignores -g snap -cf l1.tar p && $TAR_BIN -tf l1.tar"
mkdir out
(cd out && "$TAR_BIN" -xf ../l0.tar -G && "$TAR_BIN" -xf ../l1.tar -G)
assert "restored tree has no ignored names" test "$(cd out && find . | sort | tr '\n' ' ')" = \
  ". ./p ./p/.gitignore ./p/a ./p/sub ./p/sub/.gitignore ./p/sub/c.o ./p/sub/d ./p/sub/f "
# Restoring over a tree: an ignored file there is kept, another stray name purged.
touch out/p/b.o out/p/stray out/p/sub/e.o
(cd out && "$TAR_BIN" -xf ../l1.tar -G)
assert "ignored files kept, stray purged" test "$(cd out && find . -name '*.o' -o -name stray | sort | tr '\n' ' ')" = \
  "./p/b.o ./p/sub/c.o ./p/sub/e.o "
# Comparing reads the same ignore files (the ignored directory bld is no
# difference); new names, ignored ones too, are, as with --exclude.
rm p/new.o p/sub/e.o p/sub/f
check_out 0 "" $TAR --exclude-vcs-ignores -dGf l0.tar
# -G without a snapshot goes through the same scan.
touch p/sub/f
check_out 0 "p/
p/sub/
p/.gitignore
p/a
p/sub/.gitignore
p/sub/c.o
p/sub/d
p/sub/f" sh -c "$TAR_BIN --exclude-vcs-ignores -G -cf g.tar p && $TAR_BIN -tf g.tar"

case_begin "ignore files: CR LF lines, a last line without newline, tabs between CVS words"
mkdir -p p/cvs
touch p/a.o p/b.o p/c.o p/cvs/x p/cvs/y p/cvs/z p/cvs/k
printf 'a.o\r\n\nb.o' >p/.gitignore
printf 'x\ty \v z' >p/cvs/.cvsignore
check_out 0 "p/
p/.gitignore
p/c.o
p/cvs/
p/cvs/.cvsignore
p/cvs/k" list_created --exclude-vcs-ignores

finish
