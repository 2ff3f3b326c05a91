#!/bin/bash
# Extended attributes, ACLs, SELinux contexts and file capabilities: what
# goes into the pax records, what comes back on extraction, what -d sees.
source "$(dirname "$0")/lib.sh"

# A build without libacl refuses --acls, says so in --version, and leaves
# the rest of this file (which mixes ACLs into most cases) to full builds.
if ! $TAR --version | grep -qx 'POSIX ACLs (--acls): built in'; then
  case_begin "a build without ACL support refuses --acls before touching anything"
  echo data >f
  check 2 "" "tar: --acls: ACL support is not built in
tar: Error is not recoverable: exiting now" $TAR --acls -cf a.tar f
  assert "no archive made" test ! -e a.tar
  check_out 0 "POSIX ACLs (--acls): not built in" bash -c "$TAR_BIN --version | grep ACL"
  echo "SKIP: the remaining cases need ACL support built in (libacl1-dev)"
  finish
  exit
fi
for t in setfattr getfattr setfacl getfacl; do
  if ! command -v $t >/dev/null; then
    echo "SKIP: $t is not installed (packages attr and acl)"
    exit 0
  fi
done
probe="$T_ROOT/probe"
touch "$probe"
if ! setfattr -n user.probe -v 1 "$probe" 2>/dev/null || ! setfacl -m u:nobody:r "$probe" 2>/dev/null; then
  echo "SKIP: the test folder's file system has no user attributes or ACLs"
  exit 0
fi
rm -f "$probe"
is_root() { [ "$(id -u)" = 0 ]; }

# attrs FILE...: the user/trusted/security attributes, values in hex, the
# ACL entries excluded.
attrs() { getfattr -h -d -m - -e hex "$@" 2>/dev/null | grep -v -e '^system\.' -e '^$' -e '^#'; }
# pax_records ARCHIVE: the attribute and ACL records of each member, values
# as Python shows their bytes.
pax_records() {
  py "
import tarfile
for m in tarfile.open('$1'):
    for k, v in sorted(m.pax_headers.items()):
        if 'xattr' in k or 'acl' in k or 'selinux' in k:
            print(m.name, k, v.encode('utf-8', 'surrogateescape'))"
}
long=user.$(printf 'n%.0s' $(seq 200))

# ---------------------------------------------------------------- records

case_begin "binary values and long names: raw SCHILY.xattr records, posix format by default"
mkdir d
echo data >d/f
setfattr -n user.bin -v 0x00010a3d0aff d/f
setfattr -n "$long" -v long d/f
setfattr -n user.empty d/f
big=$(printf 'b%.0s' $(seq 3000))
setfattr -n user.big -v "$big" d/f
check 0 "" "" $TAR --xattrs -cf a.tar d
check_out 0 "True" py "import tarfile; print(tarfile.open('a.tar').next().pax_headers != {})"
check_out 0 "d/f SCHILY.xattr.user.big b'$big'
d/f SCHILY.xattr.user.bin b'\\x00\\x01\\n=\\n\\xff'
d/f SCHILY.xattr.user.empty b''
d/f SCHILY.xattr.$long b'long'" pax_records a.tar
check 0 "d/
d/f" "" $TAR -tf a.tar
mkdir o plain
check 0 "" "" $TAR --xattrs -xf a.tar -C o
assert "attributes restored byte for byte" test "$(cd d && attrs f)" = "$(cd o/d && attrs f)"
assert "data restored" cmp d/f o/d/f
check 0 "" "" $TAR -xf a.tar -C plain
assert "nothing set without --xattrs" test -z "$(attrs plain/d/f)"

case_begin "an explicit format without pax records is refused"
echo x >f
for opts in "--format=ustar --xattrs" "--format=v7 --acls" "--format=kvt --selinux" \
  "--format=oldkvt --xattrs-include=user.*"; do
  opt=${opts#* }
  opt=${opt%%=*}
  [ "$opt" = --xattrs-include ] && opt=--xattrs
  check 2 "" "tar: $opt can be used only on POSIX archives
Try \`tar --help' or \`tar --usage' for more information." $TAR $opts -cf a.tar f
done
check 0 "" "" $TAR --format=pax --xattrs --acls -cf a.tar f
$TAR --format=ustar -cf u.tar f
check_out 0 "f" $TAR --xattrs -tf u.tar

case_begin "--xattrs-include and --xattrs-exclude select by wildcard, on create and extract"
echo x >f
for n in user.a user.b user.keep.c user.keep.d; do setfattr -n $n -v 1 f; done
check 0 "" "" $TAR --xattrs-include='user.keep.*' --xattrs-include=user.a -cf a.tar f
check_out 0 "f SCHILY.xattr.user.a b'1'
f SCHILY.xattr.user.keep.c b'1'
f SCHILY.xattr.user.keep.d b'1'" pax_records a.tar
check 0 "" "" $TAR --xattrs --xattrs-exclude='*.keep.*' -cf b.tar f
check_out 0 "f SCHILY.xattr.user.a b'1'
f SCHILY.xattr.user.b b'1'" pax_records b.tar
$TAR --xattrs -cf all.tar f
mkdir o
check 0 "" "" $TAR --xattrs --xattrs-include='user.keep.*' --xattrs-exclude='*.d' -xf all.tar -C o
check_out 0 "user.keep.c=0x31" attrs o/f
# --no-xattrs cancels, patterns included.
check 0 "" "" $TAR --xattrs --xattrs-include='*' --no-xattrs -cf n.tar f
check_out 0 "" pax_records n.tar

if is_root; then
  case_begin "extraction by default: user attributes, and every namespace for root"
  echo x >f
  setfattr -n user.u -v 1 f
  setfattr -n trusted.t -v 2 f
  $TAR --xattrs -cf a.tar f
  check_out 0 "f SCHILY.xattr.trusted.t b'2'
f SCHILY.xattr.user.u b'1'" pax_records a.tar
  mkdir root user
  check 0 "" "" $TAR --xattrs -xf a.tar -C root
  check_out 0 "trusted.t=0x32
user.u=0x31" attrs root/f
  chown nobody user
  chmod 755 "$T_ROOT" "$T_ROOT/$T_N"
  chmod 644 a.tar
  check 0 "" "" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" --xattrs -xf a.tar -C user
  check_out 0 "user.u=0x31" attrs user/f
fi

case_begin "an attribute that cannot be read is a warning; the file is still archived"
echo x >f
setfattr -n user.a -v 1 f
setfattr -n user.b -v 2 f
if strace -o /dev/null -e trace=lgetxattr -e inject=lgetxattr:error=EIO true 2>/dev/null; then
  # One call per attribute, in the order listed. A traced process cannot
  # be stopped for the leak check: none under strace.
  check 0 "" "tar: f: Cannot get extended attribute \`user.b': Input/output error" \
    env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=lgetxattr -e inject=lgetxattr:error=EIO:when=2 \
    bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" --xattrs -cf a.tar f
  check_out 0 "f SCHILY.xattr.user.a b'1'" pax_records a.tar
  check 0 "" "tar: f: Cannot list extended attributes: Input/output error" \
    env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=llistxattr -e inject=llistxattr:error=EIO \
    bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" --xattrs -cf b.tar f
  check_out 0 "f" $TAR -tf b.tar
else
  echo "SKIP: strace cannot inject failing attribute reads here"
fi

# ---------------------------------------------------------------- capabilities

if is_root && command -v setcap >/dev/null && command -v getcap >/dev/null; then
  case_begin "a capability survives extraction, set after the owner"
  mkdir d
  cp "$(type -P true)" d/ping
  setcap cap_net_raw+ep d/ping
  want=$(cd d && getcap ping)
  check 0 "" "" $TAR --xattrs --owner=1234 --group=5678 -cf a.tar d
  mkdir o plain
  check 0 "" "" $TAR --xattrs -xpf a.tar -C o
  check_out 0 "$want" bash -c 'cd o/d && getcap ping'
  assert "owner restored too" test "$(stat -c %u:%g o/d/ping)" = 1234:5678
  check 0 "" "" $TAR -xpf a.tar -C plain
  check_out 0 "" getcap plain/d/ping

  if [ -n "$(getcap /usr/bin/ping 2>/dev/null)" ]; then
    case_begin "an ordinary user archives /usr/bin/ping; root restores its capability"
    chmod 755 "$T_ROOT" "$T_ROOT/$T_N"
    chown nobody .
    check 0 "" "" setpriv --reuid=nobody --regid=nogroup --clear-groups \
      bash -c 'exec -a tar "$0" "$@"' "$TAR_BIN" --xattrs --acls -cpf sys.tar -C / usr/bin/ping
    mkdir o
    check 0 "" "" $TAR --xattrs --acls -xpf sys.tar -C o
    check_out 0 "$(cd / && getcap usr/bin/ping)" bash -c 'cd o && getcap usr/bin/ping'
    check_out 0 "" $TAR --xattrs --acls -df sys.tar -C /
  else
    echo "SKIP: /usr/bin/ping has no capability here (package iputils-ping)"
  fi
else
  echo "SKIP: capabilities need root and setcap/getcap (package libcap2-bin)"
fi

# ---------------------------------------------------------------- ACLs

case_begin "access and default ACLs of a directory and its file"
mkdir d
echo x >d/f
setfacl -m u:nobody:rx,g:nogroup:r d
setfacl -d -m u:nobody:rwx d
setfacl -m u:nobody:r d/f
setfacl -m m::r d/f
check 0 "" "" $TAR --acls -cf a.tar d
check_out 0 "d SCHILY.acl.access b'user::rwx,user:nobody:r-x:65534,group::r-x,group:nogroup:r--:65534,mask::r-x,other::r-x'
d SCHILY.acl.default b'user::rwx,user:nobody:rwx:65534,group::r-x,mask::rwx,other::r-x'
d/f SCHILY.acl.access b'user::rw-,user:nobody:r--:65534,group::r--,mask::r--,other::r--'" pax_records a.tar
mkdir o plain
check 0 "" "" $TAR --acls -xpf a.tar -C o
assert "ACLs restored" test "$(cd d && getfacl -cp . f)" = "$(cd o/d && getfacl -cp . f)"
check 0 "" "" $TAR -xpf a.tar -C plain
check_out 0 "user::rw-
group::r--
other::r--" getfacl -cp plain/d/f
# A file with only the ACL its mode gives gets no record.
echo y >g
check 0 "" "" $TAR --acls -cf b.tar g
check_out 0 "" pax_records b.tar

case_begin "an archived ACL naming an unknown user uses its id; a malformed one is an error"
echo x >f
py "
import tarfile
with tarfile.open('a.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    for name, acl in (('f', 'user::rw-,user:no-such-user-here:r--:4321,group::r--,mask::r--,other::---'),
                      ('g', 'user::rw-,bogus')):
        i = tarfile.TarInfo(name); i.mode = 0o640; i.mtime = 1262347200
        i.pax_headers = {'SCHILY.acl.access': acl}
        t.addfile(i)
"
check 2 "" "tar: g: Invalid access ACL \`user::rw-,bogus'
tar: Exiting with failure status due to previous errors" $TAR --acls -xpf a.tar
check_out 0 "user::rw-
user:4321:r--
group::r--
mask::r--
other::---" getfacl -cpn f

case_begin "an ACL mask wider than the archived group bits is kept"
# Other writers store the owning group's entry in the mode's group bits; the
# final chmod must not narrow the mask (given, or computed when absent).
py "
import tarfile
with tarfile.open('a.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    for name, acl in (('m', 'user::rw-,group::r--,other::---,user:4321:rwx:4321,mask::rwx'),
                      ('n', 'user::rw-,group::r--,other::---,user:4321:rw-:4321')):
        i = tarfile.TarInfo(name); i.mode = 0o640; i.mtime = 1262347200
        i.pax_headers = {'SCHILY.acl.access': acl}
        t.addfile(i)
"
check 0 "" "" $TAR --acls -xpf a.tar
check_out 0 "user::rw-
user:4321:rwx
group::r--
mask::rwx
other::---" getfacl -cpn m
check_out 0 "user::rw-
user:4321:rw-
group::r--
mask::rw-
other::---" getfacl -cpn n
check_out 0 "-rw-rwx--- -rw-rw----" bash -c 'echo $(stat -c %A m n)'

# ---------------------------------------------------------------- compare

case_begin "-d reports attribute and ACL differences only when asked"
mkdir d
echo x >d/f
setfattr -n user.a -v 1 d/f
setfacl -m u:nobody:r d/f
$TAR --xattrs --acls -cf a.tar d
check_out 0 "" $TAR --xattrs --acls -df a.tar
setfattr -n user.a -v 2 d/f
check_out 1 "d/f: Extended attributes differ" $TAR --xattrs --acls -df a.tar
setfattr -n user.a -v 1 d/f
setfattr -n user.extra -v 1 d/f
check_out 1 "d/f: Extended attributes differ" $TAR --xattrs -df a.tar
setfattr -x user.extra d/f
# The mask keeps the mode as archived: only the named entry differs.
setfacl -m u:nobody:rw,m::r d/f
check_out 1 "d/f: ACLs differ" $TAR --acls -df a.tar
check_out 0 "" $TAR --xattrs -df a.tar
setfacl -b d/f
check_out 0 "" $TAR -df a.tar
setfattr -n user.d -v 1 d
check_out 1 "d: Extended attributes differ" $TAR --xattrs -df a.tar d
# A record of only the entries the mode gives is no ACL.
echo x >g
touch -d @1262347200 g
py "
import tarfile
with tarfile.open('m.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    for acl in ('user::rw-,group::r--,other::r--', 'user::rw-,user:nobody:r--:65534,group::r--,mask::r--,other::r--'):
        i = t.gettarinfo('g'); i.mtime = 1262347200
        i.pax_headers = {'SCHILY.acl.access': acl}
        t.addfile(i, open('g', 'rb'))
"
check_out 1 "g: ACLs differ" $TAR --acls -df m.tar

# ---------------------------------------------------------------- no support

case_begin "a file system without attributes: one warning per name, status unchanged"
mkdir d m
for f in f1 f2; do
  echo $f >d/$f
  setfattr -n user.a -v 1 d/$f
  setfattr -n user.b -v 2 d/$f
  setfacl -m u:nobody:r d/$f
done
$TAR --xattrs --acls -cf a.tar d
# ramfs keeps no attributes at all.
if is_root && unshare -m bash -c 'mount -t ramfs ramfs m' 2>/dev/null; then
  out=$(unshare -m bash -c 'mount -t ramfs ramfs m || exit
    (exec -a tar "$0" "$@") 2>err
    echo "status $?"
    cat m/d/f1 m/d/f2 err' "$TAR_BIN" --xattrs --acls -xf a.tar -C m)
  check_out 0 "status 0
f1
f2
tar: d/f1: Cannot set extended attribute \`user.a': Operation not supported
tar: d/f1: Cannot set extended attribute \`user.b': Operation not supported
tar: d/f1: Cannot set access ACL: Operation not supported" echo "$out"
else
  echo "SKIP: no private mount namespace for a file system without attributes"
fi

# ---------------------------------------------------------------- links

case_begin "-h archives the attributes of the file a link points to"
echo x >target
setfattr -n user.t -v 1 target
ln -s target link
check 0 "" "" $TAR --xattrs -chf a.tar link
check_out 0 "link SCHILY.xattr.user.t b'1'" pax_records a.tar
check 0 "" "" $TAR --xattrs -cf b.tar link
check_out 0 "" pax_records b.tar

if is_root; then
  case_begin "a symbolic link's own attributes, also when it is made at the end"
  # The absolute target makes the link wait for the end of extraction.
  ln -s /etc/hostname abs
  ln -s elsewhere rel
  setfattr -h -n trusted.t -v 1 abs
  setfattr -h -n trusted.t -v 2 rel
  $TAR --xattrs -cf a.tar abs rel
  mkdir o
  check 0 "" "" $TAR --xattrs -xf a.tar -C o
  check_out 0 "trusted.t=0x31
trusted.t=0x32" attrs o/abs o/rel
fi

# ---------------------------------------------------------------- SELinux

case_begin "--selinux carries security.selinux, also read from RHT.security.selinux"
echo x >f
if is_root && setfattr -n security.selinux -v system_u:object_r:bin_t:s0 f 2>/dev/null; then
  setfattr -n user.u -v 1 f
  $TAR --xattrs -cf x.tar f
  check_out 0 "f SCHILY.xattr.user.u b'1'" pax_records x.tar
  $TAR --selinux -cf s.tar f
  check_out 0 "f SCHILY.xattr.security.selinux b'system_u:object_r:bin_t:s0'" pax_records s.tar
  py "
import tarfile
with tarfile.open('r.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    i = tarfile.TarInfo('g'); i.mtime = 1262347200
    i.pax_headers = {'RHT.security.selinux': 'system_u:object_r:etc_t:s0'}
    t.addfile(i)
"
  mkdir o
  check 0 "" "" $TAR --selinux -xf r.tar -C o
  check_out 0 "security.selinux=\"system_u:object_r:etc_t:s0\"" \
    bash -c 'getfattr -n security.selinux o/g 2>/dev/null | grep selinux'
  check_out 0 "" $TAR --selinux -df r.tar -C o
else
  echo "SKIP: security.selinux cannot be set here"
fi

# ---------------------------------------------------------------- bsdtar

if command -v bsdtar >/dev/null; then
  case_begin "round trips with bsdtar in both directions"
  mkdir d
  echo x >d/f
  setfattr -n user.bin -v 0x00010a3d0aff d/f
  setfattr -n "$long" -v long d/f
  setfacl -m u:nobody:r d/f
  setfacl -d -m g:nogroup:rx d
  $TAR --xattrs --acls -cf ours.tar d
  bsdtar --xattrs --acls --format pax -cf theirs.tar d
  mkdir by_them by_us
  check 0 "" "" bsdtar --xattrs --acls -xpf ours.tar -C by_them
  check 0 "" "" $TAR --xattrs --acls -xpf theirs.tar -C by_us
  for o in by_them by_us; do
    assert "$o: attributes" test "$(cd d && attrs f)" = "$(cd $o/d && attrs f)"
    assert "$o: ACLs" test "$(cd d && getfacl -cp . f)" = "$(cd $o/d && getfacl -cp . f)"
  done
  check_out 0 "" $TAR --xattrs --acls -df theirs.tar
else
  echo "SKIP: bsdtar is not installed (package libarchive-tools)"
fi

finish
