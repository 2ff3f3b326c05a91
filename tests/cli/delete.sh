#!/bin/bash
# Deleting members in place and as a filter; checked with Python's tarfile.
source "$(dirname "$0")/lib.sh"

T0=1262347200

names() { py "import tarfile,sys; print('\n'.join(tarfile.open(sys.argv[1]).getnames()))" "$1"; }
# members FILE: name and contents digest of every member, for byte checks.
members() {
  py "
import tarfile, sys, hashlib
t = tarfile.open(sys.argv[1])
for m in t:
    f = t.extractfile(m)
    print(m.name, m.size, hashlib.sha1(f.read()).hexdigest()[:8] if f else '-')" "$1"
}

mkfiles() {
  # Sizes that put member boundaries at odd places in 10240-byte records,
  # one of them ending so that the final record has a single zero block.
  local sizes=(37273 49963 98304 1)
  local i=0
  for n in one two three four; do head -c ${sizes[i]} /dev/urandom >$n; i=$((i + 1)); done
  touch -d @$T0 one two three four
}

case_begin "deleting the first, a middle and the last member"
mkfiles
$TAR -cf a.tar one two three four
members a.tar | grep -v '^one ' >want
check 0 "" "" $TAR --delete -f a.tar one
check_out 0 "$(cat want)" members a.tar
members a.tar | grep -v '^three ' >want
check 0 "" "" $TAR --delete -f a.tar three
check_out 0 "$(cat want)" members a.tar
check 0 "" "" $TAR --delete -f a.tar four
check_out 0 "two" names a.tar
assert "whole records" test $(( $(stat -c %s a.tar) % 10240 )) = 0

case_begin "odd record sizes, members ending on record boundaries: first, middle, last"
# Header plus data: 20, 21, 40 and 3 blocks, so members end exactly where
# 20-block records (and 1-, 4- and 5-block ones) end.
head -c $((19 * 512)) /dev/urandom >one
head -c $((20 * 512 - 1)) /dev/urandom >two
head -c $((39 * 512)) /dev/urandom >three
head -c 1000 /dev/urandom >four
$TAR -cf base.tar one two three four
for b in 1 3 4 64; do
  for victim in one two four; do
    cp base.tar a.tar
    members a.tar | grep -v "^$victim " >want
    check 0 "" "" $TAR --delete -b $b -f a.tar $victim
    check_out 0 "$(cat want)" members a.tar
    assert "-b $b without $victim: whole records" test $(($(stat -c %s a.tar) % (b * 512))) = 0
  done
done

case_begin "archives of several MiB: the result is the kept members' bytes, for every -b"
# Members of 0-40 KiB and a few of 300 KiB, so that kept runs cross the
# places where the archive is read and written in large pieces; ustar, long
# names and pax records. The expected archive is built from the original's
# bytes: what stands before the first member, each kept member from its
# first special header to the end of its data, then the zero blocks.
py "
import tarfile, io, random
rng = random.Random(5)
for fmt, name in ((tarfile.USTAR_FORMAT, 'u'), (tarfile.GNU_FORMAT, 'g'), (tarfile.PAX_FORMAT, 'p')):
    with tarfile.open(name + '.tar', 'w', format=fmt) as t:
        for i in range(240):
            n = 'd%d/' % (i % 7) + ('m%03d' % i) + ('x' * 110 if fmt != tarfile.USTAR_FORMAT and i % 5 == 0 else '')
            ti = tarfile.TarInfo(n); ti.mtime = 1262347200
            ti.size = 300000 if i % 50 == 7 else rng.randrange(40000)
            t.addfile(ti, io.BytesIO(rng.randbytes(ti.size)))"
expect() { # expect ARCHIVE BLOCKING NAME...: the archive without those members
  py "
import tarfile, sys
src, bf, gone = sys.argv[1], int(sys.argv[2]), set(sys.argv[3:])
d = open(src, 'rb').read(); ms = tarfile.open(src).getmembers()
out = bytearray(d[:ms[0].offset])
for m in ms:
    if m.name not in gone:
        out += d[m.offset:m.offset_data + (m.size + 511) // 512 * 512]
blocks = len(out) // 512
out += bytes((-(-(blocks + 2) // bf) * bf - blocks) * 512)
open(sys.argv[1] + '.want', 'wb').write(out)" "$@"
}
for f in u g p; do
  names=$(py "import tarfile; print(' '.join(tarfile.open('$f.tar').getnames()))")
  set -- $names
  # Near the start, beside a large member, and on both sides of 1 MiB.
  victims="${3} ${8} ${9} ${57} ${58} ${120} ${200}"
  for b in 1 7 20 2048; do
    expect $f.tar $b $victims
    cp $f.tar a.tar
    check 0 "" "" $TAR --delete -b $b -f a.tar $victims
    assert "$f -b $b in place: the kept members' bytes" cmp -s a.tar $f.tar.want
    check 0 "" "" bash -c "exec -a tar $TAR_BIN --delete -b $b -f - $victims <$f.tar >out.tar"
    assert "$f -b $b as a filter: the same bytes" cmp -s out.tar $f.tar.want
  done
  # Only the first member, and only the last.
  expect $f.tar 20 $1
  cp $f.tar a.tar
  check 0 "" "" $TAR --delete -f a.tar $1
  assert "$f without its first member" cmp -s a.tar $f.tar.want
  expect $f.tar 20 ${240}
  cp $f.tar a.tar
  check 0 "" "" $TAR --delete -f a.tar ${240}
  assert "$f without its last member" cmp -s a.tar $f.tar.want
done

case_begin "a missing name leaves the archive untouched"
mkfiles
$TAR -cf a.tar one two
cp a.tar before.tar
check 2 "" "tar: nothere: Not found in archive
tar: Exiting with failure status due to previous errors" $TAR --delete -f a.tar nothere
assert "unchanged" cmp -s a.tar before.tar
check_out 0 "Total bytes deleted: 0" bash -c "$TAR_BIN --totals --delete -f a.tar nothere 2>&1 | grep deleted"

case_begin "a missing name leaves an archive with long names and pax records byte for byte"
# These archives are walked member by member, which must not rewrite them.
mkdir -p dd
long=dd/$(printf 'n%.0s' {1..150})
echo data >"$long"
echo keep >dd/keep
for f in kvt posix; do
  $TAR --format=$f -b 7 -cf $f.tar "$long" dd/keep
  cp $f.tar $f.before
  check 2 "" "tar: nothere: Not found in archive
tar: Exiting with failure status due to previous errors" $TAR --delete -b 20 -f $f.tar nothere
  assert "$f unchanged" cmp -s $f.tar $f.before
  check 2 "" "tar: nothere: Not found in archive
tar: Exiting with failure status due to previous errors" \
    bash -c "exec -a tar $TAR_BIN --delete -b 3 -f - nothere <$f.before >$f.out"
  assert "$f unchanged through a filter" cmp -s $f.out $f.before
done
# Without its end marker, and --occurrence beyond the copies there are.
head -c $((8 * 512)) posix.before >cut.tar
check 2 "" "tar: nothere: Not found in archive
tar: Exiting with failure status due to previous errors" \
  bash -c "exec -a tar $TAR_BIN --delete -f - nothere <cut.tar >cut.out"
assert "unchanged through a filter" cmp -s cut.out cut.tar
cp cut.tar c2.tar
check 2 "" "tar: dd/keep: Required occurrence not found in archive
tar: Exiting with failure status due to previous errors" $TAR --delete --occurrence=2 -f c2.tar dd/keep
assert "unchanged" cmp -s c2.tar cut.tar

case_begin "duplicates: all of them, or only the --occurrence"
mkfiles
$TAR -cf a.tar one two
sha1sum <one >first.sum
echo changed >one
$TAR -rf a.tar one
cp a.tar b.tar
check 0 "" "" $TAR --delete -f a.tar one
check_out 0 "two" names a.tar
check 0 "" "" $TAR --delete --occurrence=2 -f b.tar one
check_out 0 "one
two" names b.tar
check_out 0 "$(cat first.sum)" bash -c "$TAR_BIN -xOf b.tar one | sha1sum"

case_begin "long names and pax records travel with their members"
mkdir -p dd
long=dd/$(printf 'n%.0s' {1..150})
echo data >"$long"
echo keep >dd/keep
$TAR --format=kvt -cf g.tar "$long" dd/keep
$TAR --format=posix -cf p.tar "$long" dd/keep
cp g.tar g2.tar
cp p.tar p2.tar
check 0 "" "" $TAR --delete -f g.tar "$long"
check_out 0 "dd/keep" names g.tar
check 0 "" "" $TAR --delete -f p.tar "$long"
check_out 0 "dd/keep" names p.tar
check 0 "" "" $TAR --delete -f g2.tar dd/keep
check_out 0 "$long" names g2.tar
check 0 "" "" $TAR --delete -f p2.tar dd/keep
check_out 0 "$long" names p2.tar

case_begin "records that do not divide the archive: nothing lost from the short last record"
# 102 blocks of members and 2 zero blocks, read with -b 3: the last record
# holds the 2 zero blocks only; with none the archive just ends.
head -c 10240 /dev/urandom >one
head -c 20479 /dev/urandom >two
head -c 19457 /dev/urandom >three
$TAR -cf full.tar one two three
head -c $((104 * 512)) full.tar >a.tar
members a.tar | grep -v '^one ' >want
check 0 "" "" $TAR --delete -b 3 -f a.tar one
check_out 0 "$(cat want)" members a.tar
check_out 0 "two
three" $TAR -tf a.tar
head -c $((102 * 512)) full.tar >a.tar
check 0 "" "" $TAR --delete -b 3 -f a.tar one
check_out 0 "$(cat want)" members a.tar

case_begin "a pax archive from Python: global header and kept members stay byte for byte"
py "
import tarfile, io
with tarfile.open('p.tar', 'w', format=tarfile.PAX_FORMAT, pax_headers={'comment': 'all'}) as t:
    for i, name in enumerate(['one', 'd/' + 'x' * 120, 'three', 'four']):
        ti = tarfile.TarInfo(name); ti.size = 700 * i; ti.mtime = 1262347200.5
        t.addfile(ti, io.BytesIO(bytes([65 + i]) * ti.size))"
cp p.tar q.tar
check 0 "" "" $TAR --delete -f q.tar three
# Each kept member's bytes, from its extended header to the end of its data.
segments() {
  py "
import tarfile, sys, hashlib
t = tarfile.open(sys.argv[1]); d = open(sys.argv[1], 'rb').read()
print(t.pax_headers)
for m in t:
    end = m.offset_data + (m.size + 511) // 512 * 512
    print(m.name[:8], hashlib.sha1(d[m.offset:end]).hexdigest()[:12])" "$1"
}
check_out 0 "$(segments p.tar | grep -v '^three ')" segments q.tar

case_begin "as a filter on standard input and output"
mkfiles
$TAR -cf a.tar one two three
members a.tar | grep -v '^two ' >want
check 0 "" "" bash -c "$TAR_BIN --delete -f - two <a.tar >out.tar"
check_out 0 "$(cat want)" members out.tar
# Nothing to delete: every record goes through, the end marker's too.
for b in 20 3; do
  check 2 "" "tar: nothere: Not found in archive
tar: Exiting with failure status due to previous errors" \
    bash -c "exec -a tar $TAR_BIN --delete -b $b -f - nothere <a.tar >same.tar"
  assert "unchanged through -b $b" cmp -s a.tar same.tar
done
# A short last record (-b 2 over 21 blocks) stays as it was.
head -c 10240 /dev/urandom >one
$TAR -b 1 -cf n.tar one
head -c $((21 * 512)) n.tar >cut.tar
check 2 "" "tar: nothere: Not found in archive
tar: Exiting with failure status due to previous errors" \
  bash -c "exec -a tar $TAR_BIN --delete -b 2 -f - nothere <cut.tar >out.tar"
assert "unchanged" cmp -s cut.tar out.tar

case_begin "a damaged archive: members before the damage survive"
mkfiles
$TAR -cf a.tar one two three
# Corrupt the header of "three".
off=$(py "
import tarfile; t = tarfile.open('a.tar')
print([m.offset for m in t][2])")
printf 'garbage' | dd of=a.tar bs=1 seek=$off conv=notrunc 2>/dev/null
$TAR --delete -f a.tar two 2>err
assert "status 2" test $? = 2
check_out 0 "tar: Deleting non-header from archive" head -1 err
check_out 0 "tar: Exiting with failure status due to previous errors" tail -1 err
check_out 0 "one" names a.tar

case_begin "a multi-volume archive is refused before any volume is touched"
mkfiles
$TAR -c -M -L 40 -f v1.tar -f v2.tar -f v3.tar -f v4.tar -f v5.tar one two three
cat v1.tar v2.tar v3.tar v4.tar v5.tar >all.before
check 2 "" "tar: Cannot delete from multi-volume archives
Try \`tar --help' or \`tar --usage' for more information." \
  $TAR --delete -M -f v1.tar -f v2.tar -f v3.tar -f v4.tar -f v5.tar two </dev/null
cat v1.tar v2.tar v3.tar v4.tar v5.tar >all.after
assert "volumes unchanged" cmp -s all.before all.after
check_out 0 "one
two
three" $TAR -t -M -f v1.tar -f v2.tar -f v3.tar -f v4.tar -f v5.tar

finish
