#!/bin/bash
# Extraction with writer threads (fresh small files finished off the main
# thread) against extraction without them (TAR_WRITERS=0): the same tree,
# the same messages in the same order, the same status; write errors on a
# full disk are all reported.
source "$(dirname "$0")/lib.sh"

ROOT=0
[ "$(id -u)" = 0 ] && ROOT=1

# manifest DIR: sorted lines of type, mode, owner, size, times, contents,
# link target and hard-link group of every entry below DIR.
cat >"$T_ROOT/manifest.py" <<'PY'
import hashlib, os, stat, sys
root = sys.argv[1]
out = []
for dp, dns, fns in os.walk(root):
    for n in dns + fns:
        p = os.path.join(dp, n)
        st = os.lstat(p)
        rel = os.path.relpath(p, root)
        if stat.S_ISLNK(st.st_mode):
            out.append("%s -> %s" % (rel, os.readlink(p)))
            continue
        line = "%s %o %d:%d %d %d" % (rel, st.st_mode, st.st_uid, st.st_gid, st.st_mtime_ns, st.st_nlink)
        if stat.S_ISREG(st.st_mode):
            with open(p, "rb") as f:
                line += " %d %s" % (st.st_size, hashlib.sha1(f.read()).hexdigest()[:12])
            line += " ino%d" % st.st_ino if st.st_nlink > 1 else ""
        out.append(line)
# Inode numbers differ between trees; keep only which names share one.
groups = {}
for i, l in enumerate(out):
    if " ino" in l:
        head, ino = l.rsplit(" ino", 1)
        groups.setdefault(ino, []).append(i)
        out[i] = head
for ids in groups.values():
    first = min(out[i].split(" ")[0] for i in ids)
    for i in ids:
        out[i] += " group=" + first
print("\n".join(sorted(out)))
PY
manifest() { python3 "$T_ROOT/manifest.py" "$1"; }

# An archive of many kinds of members, with the cases that must not go to
# a writer (large, set-user-ID, implausible and future times, a second
# member of one name, a hard link to a file just written, a file below a
# file) between fresh small files.
cat >"$T_ROOT/mixed.py" <<'PY'
import io, os, random, sys, tarfile, time
rng = random.Random(3)
T = 1262347200
def reg(t, name, data, mode=0o644, mtime=T, uid=0, gid=0):
    ti = tarfile.TarInfo(name)
    ti.size, ti.mode, ti.mtime, ti.uid, ti.gid = len(data), mode, mtime, uid, gid
    t.addfile(ti, io.BytesIO(data))
def other(t, name, kind, link="", mode=0o755):
    ti = tarfile.TarInfo(name)
    ti.type, ti.linkname, ti.mode, ti.mtime = kind, link, mode, T
    t.addfile(ti)
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for d in range(12):
        other(t, "d%02d" % d, tarfile.DIRTYPE)
        for i in range(40):
            n = rng.choice([0, 1, 511, 512, 513, 4000, 10240, 20000])
            reg(t, "d%02d/f%03d" % (d, i), rng.randbytes(n), mode=rng.choice([0o600, 0o644, 0o755, 0o640]),
                uid=rng.choice([0, 0, 0, 1234]), gid=rng.choice([0, 0, 4321]))
        reg(t, "d%02d/big" % d, rng.randbytes(300000 + d))
        reg(t, "d%02d/suid" % d, b"x" * 100, mode=0o4755)
        reg(t, "d%02d/old" % d, b"old", mtime=0)
        reg(t, "d%02d/future" % d, b"future", mtime=int(time.time()) + 86400 * 400)
        other(t, "d%02d/hard" % d, tarfile.LNKTYPE, "d%02d/f001" % d)
        other(t, "d%02d/soft" % d, tarfile.SYMTYPE, "f002")
        reg(t, "d%02d/f003" % d, b"second copy of f003\n")
        reg(t, "d%02d/f004/under" % d, b"below a file\n")
        reg(t, "d%02d/f005/" % d, b"")
PY
python3 "$T_ROOT/mixed.py" "$T_ROOT/mixed.tar"

# run_both WHAT ARGS...: extract with and without writers (from an empty
# folder, or from a copy of the folder "pre"), then compare everything.
run_both() {
  local what=$1
  shift
  case_begin "writers on and off: $what"
  local n
  for n in 0 1 2 8; do
    rm -rf out$n
    if [ -d "$T_ROOT/pre" ]; then cp -a "$T_ROOT/pre" out$n; else mkdir out$n; fi
    (cd out$n && TAR_WRITERS=$n $TAR "$@" >../stdout$n 2>../stderr$n; echo $? >../status$n)
    # How far in the future depends on the clock.
    sed -i 's/ is [0-9.]* s in the future$/ is N s in the future/' stderr$n
    manifest out$n | sed "s/^out$n//" >tree$n
  done
  for n in 1 2 8; do
    assert "same tree with $n writers" cmp -s tree0 tree$n
    assert "same messages with $n writers" cmp -s stderr0 stderr$n
    assert "same output with $n writers" cmp -s stdout0 stdout$n
    assert "same status with $n writers" cmp -s status0 status$n
  done
}

rm -rf "$T_ROOT/pre"
run_both "a fresh tree" -xf "$T_ROOT/mixed.tar"
assert "warnings and errors were given" grep -q "implausibly old time stamp" stderr0
assert "a file below a file fails" grep -q "f004/under: Cannot open: Not a directory" stderr0
assert "status 2" grep -qx 2 status0
run_both "-p and --no-same-owner" -xpf "$T_ROOT/mixed.tar" --no-same-owner
run_both "-k" -xkf "$T_ROOT/mixed.tar"
mkdir -p "$T_ROOT/pre" && (cd "$T_ROOT/pre" && $TAR -xf "$T_ROOT/mixed.tar" 2>/dev/null)
run_both "over the tree already extracted" -xf "$T_ROOT/mixed.tar"
run_both "--overwrite over the tree" -xf "$T_ROOT/mixed.tar" --overwrite
rm -rf "$T_ROOT/pre"
if [ $ROOT = 1 ] && command -v setpriv >/dev/null; then
  case_begin "writers on and off as an ordinary user"
  chmod 755 "$T_ROOT"
  chmod 644 "$T_ROOT/mixed.tar"
  for n in 0 2; do
    mkdir u$n && chown nobody u$n
    (cd u$n && TAR_WRITERS=$n setpriv --reuid=nobody --regid=nogroup --clear-groups \
      "$TAR_BIN" -xf "$T_ROOT/mixed.tar" >../out$n 2>&1; echo $? >>../out$n)
    sed -i 's/ is [0-9.]* s in the future$/ is N s in the future/' out$n
    manifest u$n | sed "s/^u$n//" >tree$n
  done
  assert "same tree" cmp -s tree0 tree2
  assert "same messages and status" cmp -s out0 out2
else
  echo "SKIP: not root, no ordinary-user run"
fi

# ------------------------------------------------------ sizes around the ring

# Members of every size a writer takes, and just over: sizes around pages,
# runs that leave the end of the writers' data region (256 KiB) too small
# for the next member, and exactly the largest member handed to a writer
# (128 KiB) and one byte more. Their contents must come out as the archive
# holds them, read back with an independent reader.
cat >"$T_ROOT/sizes.py" <<'PY2'
import io, random, sys, tarfile
rng = random.Random(5)
K = 1024
sizes = [0, 1, 4095, 4096, 4097, 128 * K - 1, 128 * K, 128 * K + 1, 128 * K, 128 * K]
sizes += [100 * K, 100 * K, 100 * K, 3, 65 * K, 65 * K, 65 * K, 65 * K, 0, 255 * K, 256 * K]
sizes += [rng.choice([rng.randrange(8 * K), rng.randrange(64 * K), rng.randrange(128 * K + 2)])
          for _ in range(300)]
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for i, n in enumerate(sizes):
        ti = tarfile.TarInfo("s/f%03d" % i)
        ti.size, ti.mtime = n, 1262347200 + i
        t.addfile(ti, io.BytesIO(rng.randbytes(n)))
PY2
cat >"$T_ROOT/same.py" <<'PY2'
import os, sys, tarfile
bad = 0
t = tarfile.open(sys.argv[1])
for m in t:
    p = os.path.join(sys.argv[2], m.name)
    with open(p, "rb") as f:
        if f.read() != t.extractfile(m).read() or os.stat(p).st_mtime != m.mtime:
            print("differs:", m.name)
            bad = 1
sys.exit(bad)
PY2
python3 "$T_ROOT/sizes.py" "$T_ROOT/sizes.tar"
for n in 0 1 2 8; do
  case_begin "members of many sizes with TAR_WRITERS=$n: contents as archived"
  mkdir out
  (cd out && TAR_WRITERS=$n $TAR -xf "$T_ROOT/sizes.tar") 2>err
  assert "status 0" test $? = 0
  assert "no message" test ! -s err
  assert "every member's contents and time" python3 "$T_ROOT/same.py" "$T_ROOT/sizes.tar" out
done

# ---------------------------------------------------------------- full disk

MNT=$T_ROOT/full
mkdir -p "$MNT"
if mount -t tmpfs -o size=1m tmpfs "$MNT" 2>/dev/null; then
  python3 - "$T_ROOT/many.tar" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.USTAR_FORMAT) as t:
    for i in range(400):
        data = bytes([i % 251]) * (i % 7 * 1000)
        ti = tarfile.TarInfo("f%03d" % i)
        ti.size, ti.mtime = len(data), 1262347200
        t.addfile(ti, io.BytesIO(data))
PY
  # Members up to the largest a writer takes: the disk fills while the
  # writers' data region has wrapped.
  python3 - "$T_ROOT/wide.tar" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.USTAR_FORMAT) as t:
    for i in range(80):
        data = bytes([i % 251]) * [100000, 3000, 131072, 0, 60000, 131071, 9000][i % 7]
        ti = tarfile.TarInfo("f%03d" % i)
        ti.size, ti.mtime = len(data), 1262347200
        t.addfile(ti, io.BytesIO(data))
PY
  for a in many wide; do for n in 0 2; do
    case_begin "a full disk, $a.tar, TAR_WRITERS=$n: every short file reported, in order"
    rm -rf "${MNT:?}"/*
    (cd "$MNT" && TAR_WRITERS=$n $TAR -xf "$T_ROOT/$a.tar") 2>err
    assert "status 2" test $? = 2
    # The files that came out short, and the files reported, in order.
    python3 - "$MNT" "$T_ROOT/$a.tar" >short <<'PY'
import os, sys, tarfile
for m in tarfile.open(sys.argv[2]):
    p = os.path.join(sys.argv[1], m.name)
    if not os.path.exists(p) or os.path.getsize(p) != m.size:
        print(m.name)
PY
    sed -n 's/^tar: \(f[0-9]*\): Cannot write: No space left on device$/\1/p' err >reported
    assert "some files came out short" test -s short
    assert "the short files are the ones reported" cmp -s short reported
    assert "nothing else reported" test "$(grep -vc 'Cannot write: No space left on device' err)" = "$(grep -c 'Exiting with failure status' err)"
  done; done
  umount "$MNT"
else
  echo "SKIP: cannot mount a tmpfs here: no full-disk cases"
fi

finish
