#!/bin/bash
# Extraction by an ordinary user: the umask applies, owners are not
# restored, and read-only directories still receive their contents.
source "$(dirname "$0")/lib.sh"

if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIP: needs root and setpriv to run the cases as nobody"
  exit 0
fi

as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
# utar UMASK ARGS...: the archiver as nobody under UMASK.
utar() {
  local m=$1
  shift
  as_user bash -c 'umask "$1"; shift; exec -a tar "$0" "$@"' "$TAR_BIN" "$m" "$@"
}
chmod 755 "$T_ROOT"

# mkarchive ARCHIVE NAME:TYPE:MODE...: members owned by 1234:5678; TYPE f
# (file holding its own name) or d.
mkarchive() {
  local a=$1
  shift
  py "
import io, sys, tarfile
with tarfile.open('$a', 'w', format=tarfile.USTAR_FORMAT) as t:
    for spec in sys.argv[1:]:
        name, kind, mode = spec.split(':')
        i = tarfile.TarInfo(name); i.mode = int(mode, 8); i.uid = 1234; i.gid = 5678
        i.mtime = 1262347200
        if kind == 'd':
            i.type = tarfile.DIRTYPE; t.addfile(i)
        else:
            i.size = len(name); t.addfile(i, io.BytesIO(name.encode()))
" "$@"
  chmod 644 "$a"
}
# A fresh directory that nobody may fill.
userdir() { mkdir "$1" && chown nobody:nogroup "$1"; }

case_begin "the umask applies and owners are not restored"
mkarchive a.tar d:d:777 d/f:f:666 d/x:f:4755
userdir o
check 0 "" "" utar 022 -xf a.tar -C o
assert "modes under umask 022" test "$(stat -c '%n %a %U' o/d o/d/f o/d/x)" = "o/d 755 nobody
o/d/f 644 nobody
o/d/x 755 nobody"
assert "times restored" test "$(stat -c %Y o/d o/d/f)" = "1262347200
1262347200"

case_begin "-p restores the archived permissions without the umask"
mkarchive a.tar d:d:777 d/f:f:666
userdir o
check 0 "" "" utar 077 -xpf a.tar -C o
assert "archived modes" test "$(stat -c '%a' o/d o/d/f)" = "777
666"

case_begin "a read-only directory with files extracts completely"
mkarchive a.tar ro:d:555 ro/a:f:444 ro/sub:d:500 ro/sub/b:f:644 ro/c:f:600 after:f:644
userdir o
check 0 "" "" utar 022 -xf a.tar -C o
assert "every file" test "$(cat o/ro/a o/ro/sub/b o/ro/c o/after)" = "ro/aro/sub/bro/cafter"
assert "modes at the end" test "$(stat -c '%a' o/ro o/ro/sub)" = "555
500"
userdir p
check 0 "" "" utar 022 -xf a.tar -C p --delay-directory-restore
assert "delayed to the end" test "$(stat -c '%a' p/ro p/ro/sub)" = "555
500"

case_begin "a read-only directory holding a delayed link gets its mode after the link"
# The directory and the link may spell the directory's name differently;
# the directory may be the one extracted into.
for names in "d d/l" "d/ ./d/l" "./d d/l" "d/. d//l" "./ l" ". ./l"; do
  read -r dir link <<<"$names"
  py "
import sys, tarfile
with tarfile.open('a.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    i = tarfile.TarInfo(sys.argv[1]); i.type = tarfile.DIRTYPE; i.mode = 0o555; t.addfile(i)
    i = tarfile.TarInfo(sys.argv[2]); i.type = tarfile.SYMTYPE; i.linkname = '../t'; t.addfile(i)
    t.addfile(tarfile.TarInfo('after'))
" "$dir" "$link" && chmod 644 a.tar
  rm -rf o && userdir o
  check 0 "" "" utar 022 -xf a.tar -C o --warning=no-timestamp
  assert "$names: link made, mode set" test "$(readlink "o/$link")" = ../t -a "$(stat -c %a "o/$dir")" = 555
done

case_begin "intermediate directories get owner write and search"
mkarchive a.tar a/b/c:f:644
userdir o
check 0 "" "" utar 022 -xf a.tar -C o
assert "made" test "$(stat -c '%a' o/a o/a/b)" = "755
755"
# A umask that denies the owner write permission must not keep new
# directories from being filled; they end with the umask's modes.
mkarchive b.tar x/y/f:f:644 d:d:755 d/g:f:644 ro:d:555 ro/h:f:644
userdir p
check 0 "" "" utar 0277 -xf b.tar -C p
assert "all there under umask 0277" test "$(cat p/x/y/f p/d/g p/ro/h)" = "x/y/fd/gro/h"
assert "modes under umask 0277" test "$(stat -c '%n %a' p/x p/x/y p/x/y/f p/d p/d/g p/ro)" = "p/x 500
p/x/y 500
p/x/y/f 400
p/d 500
p/d/g 400
p/ro 500"

case_begin "devices cannot be made by an ordinary user; FIFOs can"
py "
import tarfile
with tarfile.open('a.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    for name, kind in [('chr', tarfile.CHRTYPE), ('fifo', tarfile.FIFOTYPE)]:
        i = tarfile.TarInfo(name); i.type = kind; i.mode = 0o640; i.devmajor, i.devminor = 1, 3
        t.addfile(i)
" && chmod 644 a.tar
userdir o
check 2 "" "tar: chr: Cannot mknod: Operation not permitted
tar: Exiting with failure status due to previous errors" utar 022 -xf a.tar -C o --warning=no-timestamp
assert "fifo made" test -p o/fifo -a "$(stat -c %a o/fifo)" = 640

case_begin "--same-owner as an ordinary user reports the failed change"
mkarchive a.tar f:f:644
userdir o
check 2 "" "tar: f: Cannot change ownership to uid 1234, gid 5678: Operation not permitted
tar: Exiting with failure status due to previous errors" utar 022 -xf a.tar -C o --same-owner
assert "file extracted anyway" test "$(cat o/f)" = f

case_begin "a read-only directory entered again by a later member"
# The owner keeps writing into it until the end of the run.
mkarchive a.tar d:d:555 d/f:f:644 e:d:755 d/g:f:644
userdir out
check 0 "" "" utar 022 -xf a.tar -C out
check_out 0 "d/fd/g" cat out/d/f out/d/g
check_out 0 "555" stat -c %a out/d

finish
