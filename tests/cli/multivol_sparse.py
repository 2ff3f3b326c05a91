# Round trips of sparse members and header sets over many small volumes.
# Driven by multivol_sparse.sh:  python3 multivol_sparse.py TAR MODE [SEED]
#
#   sweep FORMAT   -b 1, a fixed volume size, and a leading file that moves
#                  the volume boundary over every block of the sparse
#                  member's header set, its map and its first data
#   random SEED    random formats, shapes, -b 1..20 and volume sizes
#   names FORMAT   long names, long links and pax headers at a boundary
#
# Prints one line per failed row; exits 1 if any failed.
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile

TAR = sys.argv[1]
MODE = sys.argv[2]
ARG = sys.argv[3] if len(sys.argv) > 3 else ""

FORMATS = {
    "kvt": ["-H", "kvt"],
    "oldkvt": ["-H", "oldkvt"],
    "posix0.0": ["-H", "posix", "--sparse-version=0.0"],
    "posix0.1": ["-H", "posix", "--sparse-version=0.1"],
    "posix1.0": ["-H", "posix", "--sparse-version=1.0"],
    "posix": ["-H", "posix"],
}

failures = []


# A kvt continuation header holds 100 bytes of the name: said on both sides.
EXPECTED = ("file name too long to be stored in a KVT multivolume header, truncated",
            "is possibly continued on this volume: header contains truncated name")


def tar(args, cwd):
    r = subprocess.run(["tar"] + args, executable=TAR, cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True)
    err = r.stderr.decode(errors="replace").splitlines(True)
    err = "".join(l for l in err if not l.rstrip().endswith(EXPECTED))
    return r.returncode, r.stdout.decode(errors="replace"), err


def shape(kind, rng):
    """(size, [(offset, bytes)]) of a sparse file."""
    def data(n):
        return bytes(rng.randrange(1, 256) for _ in range(n))
    if kind == "one":  # a single short region, a long final hole
        return 1 << 20, [(600, b"0123456789")]
    if kind == "six":  # extension block in the old format
        return 1 << 20, [(i * 100000 + 3, data(10)) for i in range(6)]
    if kind == "many":  # several extension blocks, a map text of two blocks
        return 2100000, [(i * 32768 + rng.randrange(512), data(rng.randrange(1, 1500)))
                         for i in range(64)]
    if kind == "tail":  # ends with data: no final empty entry
        return 300000, [(100000, data(3000)), (300000 - 700, data(700))]
    if kind == "holes":  # nothing but a hole
        return 300000, []
    if kind == "lead":  # data from the start, a region of one byte
        return 200000, [(0, data(5000)), (150000, data(1))]
    raise ValueError(kind)


SHAPES = ["one", "six", "many", "tail", "holes", "lead"]


def make_sparse(path, size, regions):
    with open(path, "wb") as f:
        f.truncate(size)
        for off, b in regions:
            f.seek(off)
            f.write(b)
    os.utime(path, (1262347200, 1262347200))


def extents(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        out, pos = [], 0
        while pos < size:
            try:
                d = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            h = os.lseek(fd, d, os.SEEK_HOLE)
            out.append((d, h))
            pos = h
        return out
    finally:
        os.close(fd)


def holes_kept(orig, copy):
    """Every byte the file system holds for COPY it also holds for ORIG.
    None when the file system shows no holes in ORIG at all."""
    eo = extents(orig)
    if eo == [(0, os.path.getsize(orig))]:
        return None
    return all(any(a >= c and b <= d for c, d in eo) for a, b in extents(copy))


def known(n, expected):
    """N is a name of the archive, its continued part in the posix form
    (DIR/KVTFileParts.PID/BASE.N), a kvt continuation header's first 100
    bytes of one, or a volume label."""
    n = n.rstrip("/")
    if n.startswith("Backup Volume "):
        return True
    if n in expected or (len(n) == 100 and any(e.startswith(n) for e in expected)):
        return True
    bases = {os.path.basename(e.rstrip("/")) for e in expected}
    b = os.path.basename(n)
    return b in bases or b.rsplit(".", 1)[0] in bases


def only_label_and_end(data):
    """A last volume may hold just its label and the end-of-archive blocks,
    which tarfile refuses to open."""
    pos = 0
    while pos + 512 <= len(data) and data[pos + 156:pos + 157] in (b"g", b"V"):
        size = int(data[pos + 124:pos + 136].strip(b"\0 ") or b"0", 8)
        pos += 512 + (0 if data[pos + 156:pos + 157] == b"V" else (size + 511) // 512 * 512)
    return pos > 0 and not data[pos:].strip(b"\0")


def volume_names(vols, expected, why):
    """Each volume read alone by Python's tarfile starts with a whole header
    and shows only names of the archive (or of its continued parts)."""
    for v in vols:
        data = open(v, "rb").read()
        if not data:
            failures.append(f"{why}: {v} is empty")
            continue
        try:
            t = tarfile.open(fileobj=io.BytesIO(data), mode="r:")
            names = []
            try:
                for m in t:
                    names.append(m.name)
            except (tarfile.ReadError, EOFError):
                pass  # a member cut at the end of the volume
        except tarfile.ReadError as e:
            if not only_label_and_end(data):
                failures.append(f"{why}: {v} alone: {e}")
            continue
        for n in names:
            if not known(n, expected):
                failures.append(f"{why}: {v} alone shows {n!r}")
                break


def volume_listing(vols, expected, why):
    """This program's listing of each volume alone starts with a whole
    header: no complaint about the start, only names of the archive."""
    for v in vols:
        rc, out, err = tar(["-t", "--quoting-style=literal", "-f", v], os.path.dirname(v))
        if "does not look like a tar archive" in err or "Skipping to next header" in err:
            failures.append(f"{why}: -t {v} alone: {err.strip()}")
        for n in out.splitlines():
            if not known(n, expected):
                failures.append(f"{why}: -t {v} alone shows {n!r}")
                break


def row(why, fmt, files, b, L, check_volumes=True, compare=True, listing=False, extra=()):
    """FILES: list of (name, kind, value): 'file' bytes, 'sparse' (size,
    regions), 'link' target, 'hard' target."""
    d = tempfile.mkdtemp(dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        src = os.path.join(d, "src")
        os.mkdir(src)
        names = []
        for name, kind, value in files:
            p = os.path.join(src, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            if kind == "file":
                open(p, "wb").write(value)
                os.utime(p, (1262347200, 1262347200))
            elif kind == "sparse":
                make_sparse(p, *value)
            elif kind == "link":
                os.symlink(value, p)
            elif kind == "hard":
                os.link(os.path.join(src, value), p)
            names.append(name)
        vols = [os.path.join(d, f"v{i:03}") for i in range(1, 400)]
        vopts = [x for v in vols for x in ("-f", v)]
        opts = ["-M", "-b", str(b), "-L", str(L)] + vopts
        rc, out, err = tar(["-c", "-S"] + list(extra) + FORMATS[fmt] + opts + names, src)
        if rc or err:
            failures.append(f"{why}: create: status {rc}: {err.strip()}")
            return
        used = [v for v in vols if os.path.exists(v)]
        over = [v for v in used if os.path.getsize(v) > L * 1024]
        if over:
            failures.append(f"{why}: {os.path.basename(over[0])} holds "
                            f"{os.path.getsize(over[0])} bytes, over -L {L}")
        out_dir = os.path.join(d, "out")
        os.mkdir(out_dir)
        rc, out, err = tar(["-x", "-M", "-b", str(b), "-C", out_dir] + vopts, src)
        if rc or err:
            failures.append(f"{why}: extract ({len(used)} volumes): status {rc}: {err.strip()}")
            return
        for name, kind, value in files:
            a, c = os.path.join(src, name), os.path.join(out_dir, name)
            if kind == "link":
                if os.readlink(c) != value:
                    failures.append(f"{why}: {name}: link differs")
                continue
            if open(a, "rb").read() != open(c, "rb").read():
                failures.append(f"{why}: {name}: contents differ")
            elif kind == "sparse" and holes_kept(a, c) is False:
                failures.append(f"{why}: {name}: holes filled: {extents(c)}")
        rc, out, err = tar(["-t", "-M", "--quoting-style=literal", "-b", str(b)] + vopts, src)
        label = ["Backup Volume 1"] if "-V" in extra else []
        if rc or err or out.splitlines() != label + names:
            failures.append(f"{why}: list: status {rc}: {(out + err).strip()}")
        if compare:
            rc, out, err = tar(["-d", "-M", "-b", str(b)] + vopts, src)
            if rc or out or err:
                failures.append(f"{why}: compare: status {rc}: {(out + err).strip()}")
        if check_volumes:
            volume_names(used, names, why)
        if listing:
            volume_listing(used, names, why)
    finally:
        # MVS_KEEP=1 keeps the folders of failed rows for a look.
        if os.environ.get("MVS_KEEP") and failures and failures[-1].startswith(why):
            print(f"kept {d}")
        else:
            shutil.rmtree(d)


def sparse_name(rng, long):
    if not long:
        return "sp"
    return "d" * 60 + "/" + "".join(rng.choice("abcdefgh") for _ in range(70))


def sweep(fmt):
    # The volume boundary falls at block P of the volume: P blocks of the
    # leading file (header and data) come before the sparse member.
    rng = random.Random(fmt)
    for kind in SHAPES:
        size, regions = shape(kind, rng)
        for long in (False, True) if kind in ("six", "many") else (False,):
            L = 10 if kind == "many" else 5
            vol = 2 * L
            # Header set (long name, extended header, extension blocks),
            # map and a few data blocks.
            span = 18 if kind == "many" else 8
            name = sparse_name(rng, long)
            for p in range(max(0, vol - span), vol + 2):
                files = [] if p == 0 else [("pad", "file", b"p" * 512 * (p - 1))]
                files += [(name, "sparse", (size, regions)), ("after", "file", b"a" * 700)]
                row(f"{fmt} {kind} long={long} -L {L} lead={p}", fmt, files, 1, L)


def random_rows(seed):
    rng = random.Random(seed)
    for i in range(40):
        fmt = rng.choice(sorted(FORMATS))
        b = rng.randint(1, 20)
        low = max(b, 16)
        L = rng.randint(low, low + 40)
        files = []
        for j in range(rng.randint(1, 4)):
            if rng.random() < 0.6:
                kind = rng.choice(SHAPES)
                files.append((f"s{j}" if rng.random() < 0.7 else sparse_name(rng, True) + str(j),
                              "sparse", shape(kind, rng)))
            else:
                files.append((f"f{j}", "file", bytes(rng.randrange(256)
                                                   for _ in range(rng.randrange(0, 40000)))))
        # A volume label stands in front of each volume's continuation.
        extra = ["-V", "Backup"] if rng.random() < 0.3 else []
        row(f"seed {seed} row {i}: {fmt} -b {b} -L {L} {extra} {[f[0][:8] for f in files]}",
            fmt, files, b, L, extra=extra)


def names_rows(fmt):
    # Long names and links: kvt puts 'L'/'K' records in front of the
    # header, posix an extended header; the set must not be split.
    rng = random.Random("names" + fmt)
    long_dir = "n" * 90 + "/"
    for p in range(0, 12):
        files = [] if p == 0 else [("pad", "file", b"p" * 512 * (p - 1))]
        files += [
            (long_dir + "m" * 120, "file", b"x" * 100),
            (long_dir + "l" * 110, "link", "t" * 300),
            (long_dir + "h" * 130, "hard", long_dir + "m" * 120),
            ("short", "file", b"y" * 1000),
            (long_dir + "q" * 200 + "é", "file", b"z" * 513),
        ]
        # With records of three blocks one set may end in the record where
        # the next, too big for the rest of the volume, begins.
        for b, L in ((1, 3), (1, 4), (3, 4), (3, 5)):
            row(f"{fmt} names -b {b} -L {L} lead={p}", fmt, files, b, L, listing=True)
    del rng


if MODE == "sweep":
    sweep(ARG)
elif MODE == "random":
    random_rows(int(ARG))
elif MODE == "names":
    names_rows(ARG)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
