#!/bin/bash
# Sparse members: archiving with -S in every sparse form, listing,
# extracting with holes, comparing, deleting, archives written by hand,
# and hostile maps.
source "$(dirname "$0")/lib.sh"

MiB=1048576

# put FILE OFFSET TEXT: write TEXT at OFFSET without touching the rest.
put() { printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# The sample files: holes at the start, in the middle and at the end, data
# at the end, all zeros, zeros written as data, and more regions than fit
# in one header.
make_files() {
  truncate -s $MiB mid && put mid 600 helloworld && put mid 700000 middle
  truncate -s $((2 * MiB)) tail && put tail $((2 * MiB - 3)) end
  truncate -s $MiB zeros
  truncate -s $MiB wrote && dd if=/dev/zero of=wrote bs=4096 seek=10 count=4 conv=notrunc status=none &&
    put wrote 300000 after-zeros
  truncate -s $((4 * MiB)) many
  local i
  for i in $(seq 0 29); do put many $((i * 131072 + 7)) "r$i"; done
}

# holey FILE: the file occupies fewer blocks than its size needs.
holey() { [ "$(stat -c %b "$1")" -lt $(($(stat -c %s "$1") / 512)) ]; }

# kvtmap ARCHIVE: the first member's old-format header as a line: typeflag,
# real size, size field, header is-extended flag, the map, and the
# is-extended flag of each extension block.
cat >"$T_ROOT/kvtmap.py" <<'EOF'
import sys
b = open(sys.argv[1], "rb").read()
num = lambda f: int(f.rstrip(b"\0 ") or b"0", 8)
h = b[:512]
slots = lambda blk, start, n: [blk[start + 24 * i:start + 24 * i + 24] for i in range(n)]
found, flags = [], []
for s in slots(h, 386, 4):
    if s[12] == 0: break
    found.append("%d+%d" % (num(s[:12]), num(s[12:])))
ext, pos = h[482], 512
while ext:
    blk = b[pos:pos + 512]; pos += 512
    for s in slots(blk, 0, 21):
        if s[12] == 0: break
        found.append("%d+%d" % (num(s[:12]), num(s[12:])))
    ext = blk[504]; flags.append(str(ext))
print(chr(h[156]), num(h[483:495]), num(h[124:136]), h[482], ",".join(found), "".join(flags))
EOF
kvtmap() { python3 "$T_ROOT/kvtmap.py" "$@"; }

# ---------------------------------------------------------------- round trips

# Every sparse form: the listing shows the real sizes, extraction gives the
# same bytes with the holes kept, and comparing finds nothing.
listing="-rw-r--r-- root/root   1048576 2001-09-09 01:46 mid
-rw-r--r-- root/root   2097152 2001-09-09 01:46 tail
-rw-r--r-- root/root   1048576 2001-09-09 01:46 zeros
-rw-r--r-- root/root   1048576 2001-09-09 01:46 wrote
-rw-r--r-- root/root   4194304 2001-09-09 01:46 many"
files="mid tail zeros wrote many"
for form in "--format=kvt" "--format=oldkvt" "--format=posix --sparse-version=0.0" \
  "--format=posix --sparse-version=0.1" "--format=posix" "--format=posix --sparse-version=2.5"; do
  case_begin "round trip: $form"
  make_files
  touch -d @1000000000 $files
  check_out 0 "" $TAR -cSf a.tar --owner=root --group=root $form $files
  check_out 0 "$listing" $TAR -tvf a.tar
  mkdir out
  check_out 0 "" $TAR -xf a.tar -C out
  for f in $files; do
    assert "$f: same bytes" cmp -s $f out/$f
    assert "$f: holes kept" holey out/$f
  done
  check_out 0 "" $TAR -df a.tar
  # The archive holds the data regions only.
  assert "archive is small" [ "$(stat -c %s a.tar)" -lt 200000 ]
done

case_begin "verbose create shows the real name and size"
truncate -s $MiB f && put f 5000 x && mkdir d && truncate -s $MiB d/g && put d/g 0 y
touch -d @1000000000 f d/g
check_out 0 "-rw-r--r-- root/root   1048576 2001-09-09 01:46 f
-rw-r--r-- root/root   1048576 2001-09-09 01:46 d/g" \
  $TAR -cvvSf a.tar --format=posix --owner=root --group=root f d/g

case_begin "without -S a sparse file is stored whole"
truncate -s $MiB f && put f 5000 x
check_out 0 "" $TAR -cf a.tar f
assert "full size stored" [ "$(stat -c %s a.tar)" -gt $MiB ]
check_out 0 "0 0 1048576 0  " kvtmap a.tar

# ---------------------------------------------------------------- layouts

case_begin "old map: whole 512-byte pieces, the size in a final empty entry"
truncate -s $MiB f && put f 600 helloworld
check_out 0 "" $TAR -cSf a.tar f
check_out 0 "S 1048576 512 0 512+512,1048576+0 " kvtmap a.tar

case_begin "old map: zeros written as data count as a hole; data at the end needs no empty entry"
truncate -s $MiB f && dd if=/dev/zero of=f bs=4096 seek=4 count=4 conv=notrunc status=none &&
  put f 100000 a && put f $((MiB - 1)) z
check_out 0 "" $TAR -cSf a.tar f
check_out 0 "S 1048576 1024 0 99840+512,1048064+512 " kvtmap a.tar

case_begin "old map: all zeros is one empty entry"
truncate -s $MiB f
check_out 0 "" $TAR -cSf a.tar f
check_out 0 "S 1048576 0 0 1048576+0 " kvtmap a.tar

case_begin "old map: four entries fit the header, the fifth needs an extension block"
truncate -s $MiB four && put four 0 a && put four 100000 b && put four 200000 c
check_out 0 "" $TAR -cSf a.tar four
check_out 0 "S 1048576 1536 0 0+512,99840+512,199680+512,1048576+0 " kvtmap a.tar
truncate -s $MiB five && put five 0 a && put five 100000 b && put five 200000 c && put five 300000 d
check_out 0 "" $TAR -cSf b.tar five
check_out 0 "S 1048576 2048 1 0+512,99840+512,199680+512,299520+512,1048576+0 0" kvtmap b.tar

case_begin "old map: 4 + 21 + 21 slots over two extension blocks"
truncate -s $((8 * MiB)) f
for i in $(seq 0 29); do put f $((i * 262144)) "r$i"; done
check_out 0 "" $TAR -cSf a.tar f
check_out 0 "31 10" py 'import subprocess,sys
out = subprocess.run(["python3", sys.argv[1], "a.tar"], capture_output=True, text=True).stdout.split()
print(len(out[4].split(",")), out[5])' "$T_ROOT/kvtmap.py"

case_begin "Python's tarfile reads the old sparse members"
make_files
check_out 0 "" $TAR -cSf a.tar $files
check_out 0 "mid S ok
tail S ok
zeros S ok
wrote S ok
many S ok" py 'import tarfile
with tarfile.open("a.tar") as t:
    for m in t:
        same = t.extractfile(m).read() == open(m.name, "rb").read()
        print(m.name, m.type.decode(), "ok" if same else "DIFFERS")'

case_begin "pax 1.0: KVTSparseFile name, sparse records, the map at the start of the data"
mkdir d && truncate -s $MiB d/f && put d/f 600 helloworld
check_out 0 "" $TAR -cSf a.tar --format=posix d/f
check_out 0 "ok
KVT.sparse.major=1 KVT.sparse.minor=0 KVT.sparse.name=d/f KVT.sparse.realsize=1048576
1024 b'2\n512\n512\n1048576\n0\n\x00'" py 'import re, tarfile
with tarfile.open("a.tar") as t:
    m = t.next()
    print("ok" if re.fullmatch(r"d/KVTSparseFile\.[0-9]+/f", m.name) else m.name)
    print(" ".join("%s=%s" % kv for kv in sorted(m.pax_headers.items()) if kv[0].startswith("KVT")))
    data = t.extractfile(m).read()
    print(m.size, data[:21])'

case_begin "pax 0.0 and 0.1 records"
truncate -s $MiB f && put f 600 helloworld
check_out 0 "" $TAR -cSf a.tar --format=posix --sparse-version=0.0 f
check_out 0 "f 512 [('KVT.sparse.numblocks', '2'), ('KVT.sparse.numbytes', '0'), ('KVT.sparse.offset', '1048576'), ('KVT.sparse.size', '1048576')]" py 'import tarfile
with tarfile.open("a.tar") as t:
    m = t.next()
    print(m.name, m.size, sorted((k, v) for k, v in m.pax_headers.items() if k.startswith("KVT")))'
check_out 0 "" $TAR -cSf b.tar --format=posix --sparse-version=0.1 f
check_out 0 "ok 512 [('KVT.sparse.map', '512,512,1048576,0'), ('KVT.sparse.name', 'f'), ('KVT.sparse.numblocks', '2'), ('KVT.sparse.size', '1048576')]" py 'import re, tarfile
with tarfile.open("b.tar") as t:
    m = t.next()
    print("ok" if re.fullmatch(r"\./KVTSparseFile\.[0-9]+/f", m.name) else m.name,
          m.size, sorted((k, v) for k, v in m.pax_headers.items() if k.startswith("KVT")))'
# With the map keyword deleted, 0.1 falls back to the records of 0.0.
check_out 0 "" $TAR -cSf c.tar --format=posix --sparse-version=0.1 --pax-option=delete=KVT.sparse.map f
check_out 0 "f KVT.sparse.numblocks,KVT.sparse.numbytes,KVT.sparse.offset,KVT.sparse.size" py 'import tarfile
with tarfile.open("c.tar") as t:
    m = t.next()
    print(m.name, ",".join(sorted(k for k in m.pax_headers if k.startswith("KVT"))))'
check_out 0 "f" $TAR -tf c.tar

case_begin "a long sparse name in pax 1.0 survives its path record"
long=$(printf 'n%.0s' {1..120})
mkdir $long && truncate -s $MiB $long/f && put $long/f 9 x
check_out 0 "" $TAR -cSf a.tar --format=posix $long/f
check_out 0 "$long/f" $TAR -tf a.tar
mkdir out && check_out 0 "" $TAR -xf a.tar -C out
assert "same bytes" cmp -s $long/f out/$long/f

# ---------------------------------------------------------------- extraction

case_begin "extracting to standard output writes the holes as zeros"
make_files
for form in --format=kvt --format=posix; do
  check_out 0 "" $TAR -cSf a.tar $form mid tail
  $TAR -xOf a.tar >out
  cat mid tail >want
  assert "$form: stdout holds both members" cmp -s out want
  $TAR -xOf a.tar | cat >piped
  assert "$form: through a pipe" cmp -s piped want
  rm -f out piped
done

case_begin "a sparse member after a plain one on standard output"
truncate -s $MiB s && put s 70000 x && echo plain >p
check_out 0 "" $TAR -cSf a.tar p s
$TAR -xOf a.tar >out
cat p s >want
assert "nothing overwritten" cmp -s out want

case_begin "--to-command gets the whole file"
truncate -s $MiB s && put s 70000 x
check_out 0 "" $TAR -cSf a.tar --format=posix s
check_out 0 "" $TAR -xf a.tar --to-command='cat >got'
assert "same bytes" cmp -s got s

case_begin "extraction replaces an existing longer file"
truncate -s $MiB s && put s 70000 x
check_out 0 "" $TAR -cSf a.tar s
mkdir out && head -c $((3 * MiB)) /dev/urandom >out/s
check_out 0 "" $TAR -xf a.tar -C out
assert "same bytes" cmp -s s out/s

# ---------------------------------------------------------------- comparing

for form in --format=kvt --format=posix; do
  case_begin "comparing finds changes: $form"
  truncate -s $MiB f && put f 70000 data && touch -d @1000000000 f
  check_out 0 "" $TAR -cSf a.tar $form f
  cp -p f g0
  put f 300000 X && touch -d @1000000000 f
  check_out 1 "f: File fragment at 299520 is not a hole" $TAR -df a.tar
  cp -p g0 f && put f 70001 Z && touch -d @1000000000 f
  check_out 1 "f: Contents differ" $TAR -df a.tar
  cp -p g0 f && truncate -s 500000 f && touch -d @1000000000 f
  check_out 1 "f: Size differs" $TAR -df a.tar
  cp -p g0 f && truncate -s $((MiB + 1)) f && touch -d @1000000000 f
  check_out 1 "f: Size differs" $TAR -df a.tar
  cp -p g0 f
  check_out 0 "" $TAR -df a.tar
done

case_begin "after a difference the next member is still compared"
# Fixed times: only the contents may differ, however slow the run.
truncate -s $MiB f && put f 70000 data && echo tail >z && touch -d @1262347200 f z
check_out 0 "" $TAR -cSf a.tar f z
put f 70000 DATA && echo TAIL >z && touch -d @1262347200 f z
check_out 1 "f: Contents differ
z: Contents differ" $TAR -df a.tar

# ---------------------------------------------------------------- deleting

for form in --format=kvt --format=posix; do
  case_begin "deleting keeps sparse members whole: $form"
  make_files
  echo one >a && echo two >z
  check_out 0 "" $TAR -cSf ar.tar $form a many mid z
  check_out 0 "" $TAR --delete -f ar.tar a
  check_out 0 "many
mid
z" $TAR -tf ar.tar
  check_out 0 "" $TAR --delete -f ar.tar many
  check_out 0 "mid
z" $TAR -tf ar.tar
  mkdir out && check_out 0 "" $TAR -xf ar.tar -C out
  assert "mid intact" cmp -s mid out/mid
  assert "z intact" cmp -s z out/z
done

case_begin "appending after sparse members, then verifying"
make_files
for form in --format=kvt --format=posix; do
  rm -rf a.tar out && mkdir out
  check_out 0 "" $TAR -cSWf a.tar $form many mid
  check_out 0 "" $TAR -rSf a.tar $form tail
  check_out 0 "many
mid
tail" $TAR -tf a.tar
  check_out 0 "" $TAR -xf a.tar -C out tail many
  assert "$form: tail" cmp -s tail out/tail
  assert "$form: many" cmp -s many out/many
done

# ---------------------------------------------------------------- archives written by hand

# mk.py KIND ARCHIVE: an archive that no archiver of ours wrote: a member
# "f" in the given form followed by a plain member "after" holding "ok".
cat >"$T_ROOT/mk.py" <<'EOF'
import io, sys, tarfile

def octal(v, n):
    return (b"%0*o" % (n - 1, v)) + b"\0"

def finish(h):
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)

def base(name, size, typeflag, magic):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = octal(0o644, 8)
    h[108:116] = octal(0, 8)
    h[116:124] = octal(0, 8)
    h[124:136] = octal(size, 12)
    h[136:148] = octal(1000000000, 12)
    h[156] = ord(typeflag)
    h[257:257 + len(magic)] = magic
    return h

def slots(pairs):
    return b"".join(octal(o, 12) + octal(n, 12) for o, n in pairs)

def kvt(name, real, size, pairs, ext=0):
    h = base(name, size, "S", b"ustar  \0")
    s = slots(pairs)
    h[386:386 + len(s)] = s
    h[482] = ext
    h[483:495] = octal(real, 12)
    return finish(h)

def plain(name, data):
    h = base(name, len(data), "0", b"ustar  \0")
    return finish(h) + data.ljust(-(-len(data) // 512) * 512, b"\0")

def block(data):
    return data.ljust(512, b"\0")

def star(name, real, size, pairs):
    h = base(name, size, "S", b"ustar\0" + b"00")
    s = slots(pairs)
    h[355] = 0
    h[356:356 + len(s)] = s
    h[452:464] = octal(real, 12)
    h[464:476] = octal(0, 12)
    h[476:488] = b"%011o " % 1000000000
    h[488:500] = b"%011o " % 1000000000
    return finish(h)

def pax(records, data, name="f"):
    t = tarfile.TarInfo(name)
    t.size = len(data)
    t.mtime = 1000000000
    t.pax_headers = records
    out = io.BytesIO()
    tf = tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT)
    tf.addfile(t, io.BytesIO(data))
    return out.getvalue()  # the end blocks come later

def v1(maptext, data=b"", real=4096):
    return pax({"KVT.sparse.major": "1", "KVT.sparse.minor": "0", "KVT.sparse.name": "f",
                "KVT.sparse.realsize": str(real)}, block(maptext) + data, name="f.sparse")

kind, out = sys.argv[1], sys.argv[2]
A, B, C = block(b"A" * 512), block(b"B" * 512), block(b"C" * 100)
FOUR = [(0, 512), (1024, 512), (2048, 512), (3072, 100)]
cases = {
    # well formed
    "star": star(b"f", 4096, 512, [(512, 512), (4096, 0)]) + A,
    "kvt-ext": kvt(b"f", 4096, 1636, FOUR, ext=1) + block(slots([(4096, 0)])) + A + B + A + C,
    "pax-v1": v1(b"2\n512\n512\n4096\n0\n", A),
    # no final empty entry: the file still gets its real size
    "kvt-no-final-entry": kvt(b"f", 4096, 512, [(512, 512)]) + A,
    "pax-v0-huge-count": pax({"KVT.sparse.size": "4096", "KVT.sparse.numblocks": "1000000000000000",
                              "KVT.sparse.map": "512,512,4096,0"}, A),
    # hostile
    "past-size": kvt(b"f", 100, 512, [(0, 512)]) + A,
    "offset-past-size": kvt(b"f", 4096, 512, [(8192, 512)]) + A,
    "overlap": kvt(b"f", 4096, 1024, [(0, 1024), (512, 512)]) + A + B,
    "unsorted": kvt(b"f", 4096, 1024, [(2048, 512), (0, 512)]) + A + B,
    "more-data-than-stored": kvt(b"f", 8192, 512, [(0, 512), (4096, 512)]) + A,
    "bad-ext-slot": kvt(b"f", 4096, 1636, FOUR, ext=1) + block(slots([(9999, 1)])) + A + B + A + C,
    "pax-overflow": v1(b"1\n" + b"1" * 20 + b"\n0\n"),
    "pax-malformed": v1(b"1\n12x\n0\n"),
    # the map text fills the member's only block and wants more
    "pax-runaway-count": v1(b"1000000000000000000\n" + b"0\n" * 246),
    "pax-past-size": v1(b"1\n4096\n512\n", A),
    "pax-v0-past-size": pax({"KVT.sparse.size": "4096", "KVT.sparse.numblocks": "1",
                             "KVT.sparse.map": "4000,512"}, A),
    "pax-v00-past-size": pax({"KVT.sparse.size": "4096", "KVT.sparse.numblocks": "1",
                              "KVT.sparse.offset": "4000", "KVT.sparse.numbytes": "512"}, A),
    # records refused: a map with no count, a map with an odd count
    "pax-v0-no-count": pax({"KVT.sparse.size": "4096", "KVT.sparse.map": "0,512"}, A),
    "pax-v0-odd-map": pax({"XYZ.sparse.size": "4096", "XYZ.sparse.numblocks": "2",
                           "XYZ.sparse.map": "0,512,9"}, A),
}
if kind == "eof-in-map":
    data = kvt(b"f", 4096, 512, [(0, 512)], ext=1)
elif kind == "eof-in-data":
    data = kvt(b"f", 4096, 1024, [(0, 512), (1024, 512)]) + A
else:
    data = cases[kind] + plain(b"after", b"ok\n") + b"\0" * 1024
open(out, "wb").write(data)
EOF
mk() { python3 "$T_ROOT/mk.py" "$@"; }

case_begin "hand-written members: star, old with an extension block, pax 1.0, pax 0.1 with a huge count"
for kind in star kvt-ext pax-v1 pax-v0-huge-count kvt-no-final-entry; do
  mk $kind h.tar
  check_out 0 "-rw-r--r-- 0/0            4096 2001-09-09 01:46 f
-rw-r--r-- 0/0               3 2001-09-09 01:46 after" $TAR -tvf h.tar --numeric-owner
  rm -rf out && mkdir out
  check_out 0 "" $TAR -xf h.tar -C out
  assert "$kind: after" [ "$(cat out/after)" = ok ]
  assert "$kind: real size" [ "$(stat -c %s out/f)" = 4096 ]
done
mk star h.tar && $TAR -xf h.tar -C out
check_out 0 "0:512 A:512 0:3072" py 'import itertools
d = open("out/f", "rb").read()
print(" ".join("%s:%d" % (chr(k) if k else "0", len(list(g))) for k, g in itertools.groupby(d)))'

case_begin "hostile maps are refused; the member after them is intact"
for kind in past-size offset-past-size overlap unsorted more-data-than-stored bad-ext-slot \
  pax-past-size pax-v0-past-size pax-v00-past-size; do
  mk $kind h.tar
  check 2 "f
after" "tar: f: invalid sparse archive member
tar: Exiting with failure status due to previous errors" $TAR -tf h.tar
  rm -rf out && mkdir out
  check 2 "" "tar: f: invalid sparse archive member
tar: Exiting with failure status due to previous errors" $TAR -xf h.tar -C out
  assert "$kind: after extracted" [ "$(cat out/after)" = ok ]
  assert "$kind: nothing made for f" [ ! -e out/f ] && [ ! -L out/f ]
done

case_begin "a refused map leaves an existing file alone, whatever the old-files policy"
# The map is read and checked before the file is opened, removed or backed
# up; data sent elsewhere is not sent at all (the command runs for "after"
# only).
printf '#!/bin/sh\necho ran "$TAR_FILENAME"\n' >cmd && chmod +x cmd
for kind in bad-ext-slot pax-past-size pax-malformed pax-v0-past-size pax-v00-past-size; do
  mk $kind h.tar
  msg="tar: f: invalid sparse archive member"
  [ $kind = pax-malformed ] && msg="tar: f: malformed sparse archive member"
  while IFS='|' read -r opts out files; do
    rm -rf out && mkdir out && echo keep >out/f && touch -d @1 out/f
    before=$(stat -c %i:%s:%Y out/f)
    check 2 "$out" "$msg
tar: Exiting with failure status due to previous errors" $TAR -xf h.tar -C out $opts
    assert "$kind $opts: f untouched" [ "$(stat -c %i:%s:%Y out/f)" = "$before" ]
    check_out 0 "$files" py 'import os; print(" ".join(sorted(os.listdir("out"))))'
  done <<EOF2
||after f
--overwrite||after f
--unlink-first||after f
--keep-old-files||after f
--backup=numbered||after f
-O|ok|f
--to-command=$PWD/cmd|ran after|f
EOF2
done

case_begin "sparse records refused: the member after them is intact"
# With no map left the member is plain and keeps its stored size; the part
# of a map read before a fault still counts.
while IFS='|' read -r kind size msg; do
  mk $kind h.tar
  check 2 "-rw-r--r-- 0/0 $(printf %15s $size) 2001-09-09 01:46 f
-rw-r--r-- 0/0               3 2001-09-09 01:46 after" "tar: Malformed extended header: $msg
tar: Exiting with failure status due to previous errors" $TAR -tvf h.tar --numeric-owner
  rm -rf out && mkdir out
  check 2 "" "tar: Malformed extended header: $msg
tar: Exiting with failure status due to previous errors" $TAR -xf h.tar -C out
  assert "$kind: after extracted" [ "$(cat out/after)" = ok ]
done <<'EOF'
pax-v0-no-count|512|excess KVT.sparse.map=0,512
pax-v0-odd-map|4096|invalid XYZ.sparse.map: odd number of values
EOF

case_begin "hostile pax 1.0 map text"
for row in "pax-overflow:numeric overflow in" "pax-malformed:malformed" \
  "pax-runaway-count:malformed"; do
  kind=${row%%:*}
  mk $kind h.tar
  check 2 "f
after" "tar: f: ${row#*:} sparse archive member
tar: Exiting with failure status due to previous errors" $TAR -tf h.tar
  rm -rf out && mkdir out
  check 2 "" "tar: f: ${row#*:} sparse archive member
tar: Exiting with failure status due to previous errors" $TAR -xf h.tar -C out
  assert "$kind: after extracted" [ "$(cat out/after)" = ok ]
done

case_begin "the archive ends inside the extension blocks or the data"
mk eof-in-map h.tar
check 2 "f" "tar: Unexpected EOF in archive
tar: Exiting with failure status due to previous errors" $TAR -tf h.tar
mkdir o
check 2 "" "tar: Unexpected EOF in archive
tar: Exiting with failure status due to previous errors" $TAR -xf h.tar -C o
assert "no file from a map cut short" [ ! -e o/f ]
mk eof-in-data h.tar
check 2 "" "tar: f: Unexpected EOF in archive
tar: Exiting with failure status due to previous errors" $TAR -xf h.tar
check_out 0 "512" stat -c %s f

case_begin "comparing with a hostile member reports it and goes on"
mk overlap h.tar
echo ok >after && touch -d @1000000000 after && chmod 644 after
truncate -s 4096 f && touch -d @1000000000 f && chmod 644 f
check 2 "" "tar: f: invalid sparse archive member
tar: Exiting with failure status due to previous errors" $TAR -df h.tar


# ---------------------------------------------------------------- other writers

# peer.py FORM PREFIX ARCHIVE: the member d/holes (1 MiB, 512 "A" at 4096,
# "middle" at 700416) in a pax sparse form as other archivers write it,
# with their vendor prefix in place of ours, then a plain member "after".
# Regions start on block boundaries, as those writers find them.
cat >"$T_ROOT/peer.py" <<'EOF'
import sys
form, prefix, out = sys.argv[1], sys.argv[2], sys.argv[3]
REAL, MAP = 1048576, [(4096, b"A" * 512), (700416, b"middle"), (1048576, b"")]

def pad(b):
    return b + b"\0" * (-len(b) % 512)

def header(name, size, typeflag):
    h = bytearray(512)
    h[0:len(name)] = name
    for at, n, v in ((100, 8, 0o644), (108, 8, 0), (116, 8, 0), (124, 12, size), (136, 12, 1000000000)):
        h[at:at + n] = b"%0*o\0" % (n - 1, v)
    h[156] = ord(typeflag)
    h[257:265] = b"ustar\x0000"
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)

def record(k, v):
    body = b" %s=%s\n" % (k.encode(), v.encode())
    n = len(body) + 1
    while len(b"%d" % n) + len(body) != n:
        n += 1
    return b"%d" % n + body

def member(records, name, data):
    x = b"".join(record(prefix + "." + k if k.startswith("sparse.") else k, v) for k, v in records)
    return header(b"PaxHeaders/holes", len(x), "x") + pad(x) + header(name, len(data), "0") + pad(data)

packed = b"".join(d for _, d in MAP)
fake = b"./" + prefix.encode() + b"SparseFile.0/holes"
pairs = [("sparse.offset" if i % 2 == 0 else "sparse.numbytes", str(v))
         for o, d in MAP for i, v in enumerate((o, len(d)))]
if form == "0.0":
    recs = [("path", "d/holes"), ("sparse.size", str(REAL)), ("sparse.numblocks", str(len(MAP)))] + pairs
    body = member(recs, fake, packed)
elif form == "0.1":
    recs = [("sparse.size", str(REAL)), ("sparse.numblocks", str(len(MAP))), ("sparse.name", "d/holes"),
            ("sparse.map", ",".join("%d,%d" % (o, len(d)) for o, d in MAP))]
    body = member(recs, fake, packed)
else:
    maptext = b"%d\n" % len(MAP) + b"".join(b"%d\n%d\n" % (o, len(d)) for o, d in MAP)
    recs = [("sparse.major", "1"), ("sparse.minor", "0"), ("sparse.name", "d/holes"),
            ("sparse.realsize", str(REAL))]
    body = member(recs, fake, pad(maptext) + packed)
open(out, "wb").write(body + header(b"after", 3, "0") + pad(b"ok\n") + b"\0" * 1024)
EOF
peer() { python3 "$T_ROOT/peer.py" "$@"; }

case_begin "sparse members of other writers: every pax form under any vendor prefix"
truncate -s $MiB want && put want 4096 "$(printf "%512s" "" | tr " " A)" && put want 700416 middle
for form in 0.0 0.1 1.0; do
  for prefix in GNU XYZ; do
    peer $form $prefix p.tar
    if [ $prefix = GNU ]; then
      # Python's tarfile knows this prefix: the fixture is what peers write.
      check_out 0 "d/holes $MiB True" py 'import sys, tarfile
t = tarfile.open("p.tar"); m = t.next()
print(m.name, m.size, t.extractfile(m).read() == open("want", "rb").read())'
    fi
    check_out 0 "-rw-r--r-- 0/0         $MiB 2001-09-09 01:46 d/holes
-rw-r--r-- 0/0               3 2001-09-09 01:46 after" $TAR -tvf p.tar
    rm -rf out && mkdir out
    check_out 0 "" $TAR -xf p.tar -C out
    assert "$form $prefix: the real name only" [ "$(cd out && find . | sort | tr '\n' ' ')" = ". ./after ./d ./d/holes " ]
    assert "$form $prefix: contents" cmp -s want out/d/holes
    assert "$form $prefix: holes kept" holey out/d/holes
    assert "$form $prefix: after" [ "$(cat out/after)" = ok ]
    check_out 0 "" $TAR -df p.tar -C out
  done
done

case_begin "sparse members written by bsdtar"
if ! command -v bsdtar >/dev/null; then
  echo "SKIP: bsdtar not installed (apt-get install libarchive-tools)"
else
  mkdir d && truncate -s $MiB d/holes && put d/holes 4096 AAAAA && put d/holes 700416 middle
  touch -d @1000000000 d/holes d
  bsdtar --format=pax -cSf b.tar d/holes
  check_out 0 "-rw-r--r-- root/root   $MiB 2001-09-09 01:46 d/holes" $TAR -tvf b.tar
  mkdir out
  check_out 0 "" $TAR -xf b.tar -C out
  assert "bsdtar: contents" cmp -s d/holes out/d/holes
  assert "bsdtar: holes kept" holey out/d/holes
  assert "bsdtar: the real name only" [ "$(cd out && find . | sort | tr '\n' ' ')" = ". ./d ./d/holes " ]
  check_out 0 "" $TAR -df b.tar -C out
fi

finish
