#!/usr/bin/env python3
"""Write small seed inputs for the fuzz targets into DIR/<target>/.

Usage: fuzz/make_seeds.py DIR [TAR]
With TAR (the built archiver), sparse and incremental archives of its own
are added to the header seeds.
header: two option bytes, then an archive (ustar, gnu long names, pax with
global and member records, links, devices); xheader: a mode byte, then pax
records; transform: expressions, a NUL, then NUL-separated names.
"""
import io, os, subprocess, sys, tarfile, tempfile

out = sys.argv[1]


def put(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def archive(fmt, members, pax_headers=None):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt, pax_headers=pax_headers) as t:
        for ti, data in members:
            t.addfile(ti, io.BytesIO(data) if data is not None else None)
    return buf.getvalue()


def member(name, type=tarfile.REGTYPE, data=b"", **kw):
    ti = tarfile.TarInfo(name)
    ti.type = type
    ti.size = len(data) if type == tarfile.REGTYPE else 0
    ti.mtime = 1700000000
    ti.uname, ti.gname = "user", "group"
    for k, v in kw.items():
        setattr(ti, k, v)
    return ti, (data if type == tarfile.REGTYPE else None)


basic = [
    member("dir/", tarfile.DIRTYPE),
    member("dir/file", data=b"hello\n"),
    member("dir/link", tarfile.LNKTYPE, linkname="dir/file"),
    member("dir/sym", tarfile.SYMTYPE, linkname="file"),
    member("dev", tarfile.CHRTYPE, devmajor=1, devminor=3),
    member("fifo", tarfile.FIFOTYPE),
]
longname = [member("d/" + "n" * 150 + "/file", data=b"x" * 700),
            member("l", tarfile.SYMTYPE, linkname="t" * 200)]
put("header", "ustar", b"\x00\x00" + archive(tarfile.USTAR_FORMAT, basic))
put("header", "ustar-v", b"\x03\x00" + archive(tarfile.USTAR_FORMAT, basic))
put("header", "gnu-long", b"\x02\x00" + archive(tarfile.GNU_FORMAT, longname))
put("header", "pax", b"\x02\x00" + archive(
    tarfile.PAX_FORMAT, longname + [member("u", data=b"\xc3\xa9", uid=5000000,
                                           pax_headers={"mtime": "-1.5", "comment": "c"})],
    pax_headers={"KVT.volume.label": "vol", "comment": "global"}))
put("header", "gnu-longer", b"\x02\x00" + archive(
    tarfile.GNU_FORMAT, [member("n" * 1500, data=b"y" * 10), member("h", tarfile.LNKTYPE, linkname="k" * 600)]))
big = bytearray(archive(tarfile.GNU_FORMAT, [member("b256", data=b"z" * 3)]))
big[124:136] = b"\x80" + bytes(8) + b"\x00\x00\x03"  # base-256 size field
big[0x200 - 0x200 + 257:257 + 8] = bytes(8)  # no magic: a v7 header
put("header", "v7-b256", b"\x02\x00" + bytes(big))
put("header", "pax-blocks", b"\x4b\x00" + archive(tarfile.PAX_FORMAT, basic))

records = [b"path=a/b/c", b"linkpath=x", b"mtime=1.000000001", b"atime=-3.25",
           b"uid=42", b"gname=g", b"size=99", b"KVT.sparse.numblocks=2",
           b"KVT.sparse.offset=0", b"KVT.sparse.numbytes=10", b"KVT.sparse.map=0,1,20,2",
           b"KVT.dumpdir=Yx\x00Nz\x00\x00", b"KVT.volume.label=v"]


def rec(kv):
    n = len(kv) + 3
    while len(b"%d %s\n" % (n, kv)) != n:
        n = len(b"%d %s\n" % (n, kv))
    return b"%d %s\n" % (n, kv)


put("xheader", "all", b"\x00" + b"".join(rec(r) for r in records))
put("xheader", "global", b"\x01" + rec(b"comment=x") + rec(b"KVT.volume.size=7"))
put("xheader", "bad", b"\x00" + b"5 a=b\n99 x=y\n")

put("transform", "simple", b"s/a/b/\x00abc\x00aaa")
put("transform", "global", b"s,\\(x\\)\\(y\\),\\2\\1\\U&\\E,gx;flags=rh;s/^/p/\x00xyxy\x00")
put("transform", "index", b"s/o/0/2i\x00foo/boo\x00")


# Archives only the archiver itself writes: sparse members in each format
# (one with enough holes for extension blocks) and an incremental dump.
if len(sys.argv) > 2 and os.access(sys.argv[2], os.X_OK):
    tar = os.path.abspath(sys.argv[2])

    def trimmed(data):
        """The archive without its record padding: whole blocks, two zero blocks."""
        data = data.rstrip(b"\0")
        return data + bytes(-len(data) % 512 + 1024)

    with tempfile.TemporaryDirectory() as w:
        def run(*args):
            subprocess.run(["tar", *args], executable=tar, cwd=w, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(w, "sp"), "wb") as f:
            for i in range(30):
                f.seek(i * 8192)
                f.write(b"s" * 100)
            f.truncate(30 * 8192 + 4096)
        os.makedirs(os.path.join(w, "d", "e"))
        with open(os.path.join(w, "d", "f"), "wb") as f:
            f.write(b"f")
        runs = [("kvt", ["--format=kvt"]), ("oldkvt", ["--format=oldkvt"])]
        runs += [("pax" + v, ["--format=posix", "--sparse-version=" + v]) for v in ("0.0", "0.1", "1.0")]
        for name, opts in runs:
            run("--sparse", *opts, "-cf", "a.tar", "sp")
            with open(os.path.join(w, "a.tar"), "rb") as f:
                put("header", "sparse-" + name, b"\x02\x00" + trimmed(f.read()))
        run("--format=kvt", "-g", "snap", "-cf", "a.tar", "d")
        with open(os.path.join(w, "a.tar"), "rb") as f:
            put("header", "incremental", b"\x03\x04" + trimmed(f.read()))
