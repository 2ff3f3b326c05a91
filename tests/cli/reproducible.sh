#!/bin/bash
# Archives that do not depend on how and where the files were made: the
# order of directory entries (--sort), times clamped by --mtime, owner and
# group given with their numbers, the recipe that puts them together, and
# the command line a Debian package builder passes.
source "$(dirname "$0")/lib.sh"

HINT="Try \`tar --help' or \`tar --usage' for more information."
FATAL="tar: Error is not recoverable: exiting now"

# members ARCHIVE FIELDS: one line per member, the tarfile fields named
# (comma-separated, e.g. name,uid,uname,mtime,mode).
members() {
  py 'import sys, tarfile
fields = sys.argv[2].split(",")
for m in tarfile.open(sys.argv[1]):
    print(" ".join(oct(m.mode) if f == "mode" else str(int(m.mtime)) if f == "mtime"
                   else str(getattr(m, f)) for f in fields))' "$@"
}

# by_inode DIR: the entries of DIR in ascending inode order.
by_inode() {
  py 'import os, sys
d = sys.argv[1]
for n in sorted(os.listdir(d), key=lambda n: os.lstat(os.path.join(d, n)).st_ino): print(d + "/" + n)' "$1"
}

case_begin "--help and --show-defaults name the options"
$TAR --help >help.out
for line in "      --sort=ORDER           directory sorting order: none (default), name or" \
  "      --clamp-mtime          only set time when the file is more recent than" \
  "      --owner=NAME[:UID]     force NAME as owner for added files; with UID, no" \
  "      --group=NAME[:GID]     force NAME as group for added files; with GID, no" \
  "      --zstd                 filter the archive through zstd" \
  "      --exclude-vcs-ignores  read exclude patterns from the VCS ignore files" \
  "      --hole-detection=TYPE  technique to detect holes in sparse files: seek"; do
  assert "help line: $line" grep -qxF -- "$line" help.out
done
check_out 0 "--sort=none" sh -c "$TAR_BIN --show-defaults | grep -o -- '--sort=[a-z]*'"

case_begin "--sort=name: byte order of the names in every directory, whatever the locale"
mkdir -p d/sub
# Created out of order; names that sort differently in a dictionary order.
for n in z é b B _ a a.b a-b; do echo "$n" >"d/$n"; done
for n in y x; do echo "$n" >"d/sub/$n"; done
sorted='d/
d/B
d/_
d/a
d/a-b
d/a.b
d/b
d/sub/
d/sub/x
d/sub/y
d/z
d/\303\251'
check_out 0 "" $TAR --sort=name -cf a.tar d
check_out 0 "$sorted" $TAR -tf a.tar
check_out 0 "" env LC_ALL=C.UTF-8 "$TAR_BIN" --sort=name -cf u.tar d
assert "the locale does not change the order" cmp a.tar u.tar
# Appending sorts the same way.
mkdir e
for n in k j; do echo "$n" >"e/$n"; done
check_out 0 "" $TAR --sort=name -rf a.tar e
check_out 0 "e/
e/j
e/k" sh -c "$TAR_BIN -tf a.tar | tail -n 3"

case_begin "--sort=inode: ascending inode numbers; --sort=none: the order of the directory"
mkdir d
for n in q w e r t y u i o p; do echo "$n" >"d/$n"; done
# Give the inode order a shape unlike the name order.
mv d/q d/q2 && cp d/q2 d/q && rm d/q2
check_out 0 "" $TAR --sort=inode -cf a.tar d
check_out 0 "d/
$(by_inode d)" $TAR -tf a.tar
check_out 0 "" $TAR --sort=none -cf n.tar d
check_out 0 "d/
$(py 'import os; print("\n".join("d/" + n for n in os.listdir("d")))')" $TAR -tf n.tar
check 2 "" "tar: invalid argument \`size' for \`--sort'
Valid arguments are:
  - \`none'
  - \`name'
  - \`inode'" $TAR --sort=size -cf x.tar d

case_begin "--sort in incremental dumps: the entries come in name or inode order"
mkdir d
for n in c a b; do echo "$n" >"d/$n"; done
mv d/a d/a2 && cp d/a2 d/a && rm d/a2
check_out 0 "" $TAR --sort=inode -g snap1 -cf i.tar d
check_out 0 "d/
$(by_inode d)" $TAR -tf i.tar
check_out 0 "" $TAR --sort=name -g snap2 -cf n.tar d
check_out 0 "d/
d/a
d/b
d/c" $TAR -tf n.tar

case_begin "--clamp-mtime: only times after --mtime's are replaced"
for t in 1000 2000 2000.5 3000; do
  echo "$t" >"f$t"
  touch -d "@$t" "f$t"
done
check_out 0 "" $TAR --format=posix --mtime=@2000 --clamp-mtime -cf c.tar f1000 f2000 f2000.5 f3000
check_out 0 "f1000 1000
f2000 2000
f2000.5 2000
f3000 2000" members c.tar name,mtime
check_out 0 "" $TAR --format=posix --mtime=@2000 -cf m.tar f1000 f3000
check_out 0 "f1000 2000
f3000 2000" members m.tar name,mtime
# The extended header block of a clamped member carries the clamped time.
touch -d @3000 'f é'
check_out 0 "" $TAR --format=posix --mtime=@2000 --clamp-mtime -cf x.tar 'f é'
check_out 0 "00000003720 00000003720" py 'd = open("x.tar", "rb").read()
print(d[136:147].decode(), d[512 * 2 + 136:512 * 2 + 147].decode())'
# The verbose listing while creating shows the times stored.
$TAR --mtime=@2000 --clamp-mtime --full-time -cvvf v.tar f1000 f3000 >out 2>/dev/null
check_out 0 "1970-01-01 00:16:40 f1000
1970-01-01 00:33:20 f3000" awk '{ print $4, $5, $6 }' out
check 2 "" "tar: --clamp-mtime needs a date specified using --mtime
$HINT" $TAR --clamp-mtime -cf y.tar f1000

case_begin "--owner=NAME:UID and --group=NAME:GID: the name and the number as given"
echo x >f
# name:number never looks the name up; the number need not belong to it.
rows='root:0 wheel:0 root 0 wheel 0
nosuchuser:1234 nosuchgroup:4321 nosuchuser 1234 nosuchgroup 4321
daemon:2147483647 a:7 daemon 2147483647 a 7'
while read -r o g uname uid gname gid; do
  for fmt in kvt posix; do
    check_out 0 "" $TAR --format=$fmt --owner=$o --group=$g -cf a.tar f
    check_out 0 "f $uname $uid $gname $gid" members a.tar name,uname,uid,gname,gid
  done
done <<<"$rows"
check_out 0 "" $TAR --owner=nosuchuser:1234 --group=g:5 --numeric-owner -cf n.tar f
check_out 0 "f  1234  5" members n.tar name,uname,uid,gname,gid
# A name too long for the header goes into the extended header.
long=$(printf 'u%.0s' $(seq 40))
check_out 0 "" $TAR --format=posix --owner="$long:9" -cf l.tar f
check_out 0 "f $long 9" members l.tar name,uname,uid
# The last colon ends the name.
check_out 0 "" $TAR --owner=a:b:3 -cf c.tar f
check_out 0 "f a:b 3" members c.tar name,uname,uid
for v in root: :0 root:-1 root:2147483648 root:1x; do
  q=$(printf '%s' "$v" | sed 's/:/\\:/g')
  check 2 "" "tar: $q: Invalid owner
$FATAL" $TAR --owner="$v" -cf x.tar f
  check 2 "" "tar: $q: Invalid group
$FATAL" $TAR --group="$v" -cf x.tar f
done

# The recipe for archives that depend on nothing but the contents.
recipe=(--sort=name --format=posix --mtime=@1000000000 --clamp-mtime --owner=0 --group=0
  --numeric-owner --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime)

# make_tree DIR NAME...: the same contents, created in the order given.
make_tree() {
  local dir=$1 n
  shift
  mkdir -p "$dir/sub" "$dir/empty"
  for n in "$@"; do
    printf 'data of %s\n' "$n" >"$dir/$n"
    printf '%s\n' "$n" >"$dir/sub/$n"
  done
  ln -s sub/alpha "$dir/link"
}

case_begin "the reproducible recipe: same bytes for other orders, times, owners, users"
names=(alpha beta gamma 'ünï cödé' "$(printf 'x%.0s' $(seq 120))")
make_tree t1 "${names[@]}"
make_tree t2 "${names[4]}" "${names[2]}" "${names[0]}" "${names[3]}" "${names[1]}"
# Times after the recipe's, with fractions in the second tree; another owner.
find t1 -exec touch -h -d @1100000000 {} +
find t2 -exec touch -h -d @1700000000.123456789 {} +
chown -R -h 12345:54321 t2 2>/dev/null
(cd t1 && $TAR "${recipe[@]}" -cf ../1.tar .)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 777 .
  chown -R -h nobody t2
  (cd t2 && setpriv --reuid=nobody --regid=nogroup --clear-groups "$TAR_BIN" "${recipe[@]}" -cf ../2.tar .)
else
  echo "skip: the second archive is written by the same user (needs root and setpriv)"
  (cd t2 && $TAR "${recipe[@]}" -cf ../2.tar .)
fi
assert "both archives hold the same bytes" cmp 1.tar 2.tar
# Every member: owner 0/0 without names, the recipe's time, in name order.
check_out 0 "14 members, sorted: True
0 0 '' '' 1000000000" py 'import tarfile
ms = list(tarfile.open("1.tar"))
names = [m.name for m in ms]
print(len(ms), "members, sorted:", names == sorted(names, key=lambda n: n.encode()))
for t in sorted({(m.uid, m.gid, repr(m.uname), repr(m.gname), int(m.mtime)) for m in ms}):
    print(*t)'
check_out 0 "" py 'import tarfile
for m in tarfile.open("1.tar"):
    assert "atime" not in m.pax_headers and "ctime" not in m.pax_headers, m.pax_headers'

case_begin "a Debian package builder's command line: owners, modes, clamped times"
mkdir -p pkg/usr/bin pkg/usr/share/doc
printf '#!/bin/sh\n' >pkg/usr/bin/prog
printf 'notes\n' >pkg/usr/share/doc/notes
printf 'old\n' >'pkg/usr/share/doc/back\slash'
chmod 700 pkg/usr/bin/prog pkg/usr/share
chmod 600 pkg/usr/share/doc/notes
touch -d @500 'pkg/usr/share/doc/back\slash'
N=1000
(cd pkg && find . -print0 | LC_ALL=C sort -z) >list
for fmt in kvt posix; do
  (cd pkg && "$TAR_BIN" -cf - --mtime @$N --clamp-mtime --mode u+rw,go=rX --owner root:0 \
    --group root:0 --null --no-unquote --no-recursion -T - --format=$fmt <../list >../data.tar)
  assert "$fmt: the run succeeds" test $? = 0
  check_out 0 "./ 0o755 root 0 root 0 1000
./usr 0o755 root 0 root 0 1000
./usr/bin 0o755 root 0 root 0 1000
./usr/bin/prog 0o755 root 0 root 0 1000
./usr/share 0o755 root 0 root 0 1000
./usr/share/doc 0o755 root 0 root 0 1000
./usr/share/doc/back\\slash 0o644 root 0 root 0 500
./usr/share/doc/notes 0o644 root 0 root 0 1000" py 'import tarfile
for m in tarfile.open("data.tar"):
    print(m.name + ("/" if m.name == "." else ""), oct(m.mode), m.uname, m.uid, m.gname, m.gid, int(m.mtime))'
done

finish
