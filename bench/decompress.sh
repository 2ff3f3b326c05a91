#!/bin/bash
# Listing and extracting compressed archives of a source-like tree: this
# archiver (decoding in process) against bsdtar, the compressor program
# alone decompressing to /dev/null, and this archiver through the program
# (-I). Runs are interleaved; ratios are medians of per-run ratios. Peak
# memory is the largest resident size of the archiver's process.
# Not a test; run by hand:
#   bench/decompress.sh [build/tar]
# FILES (50000) sets the tree's size, RUNS (5) the runs per command,
# FORMATS ("gzip xz zstd") the compressors.
set -eu
TAR_BIN=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/tar}
FILES=${FILES:-50000}
RUNS=${RUNS:-5}
FORMATS=${FORMATS:-gzip xz zstd}
W=$(mktemp -d "${TMPDIR:-/tmp}/tarbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
source "$(dirname "$0")/lib.sh"
[ -x /usr/bin/time ] || {
  echo "GNU time is not installed (time)" >&2
  exit 1
}
command -v bsdtar >/dev/null || {
  echo "bsdtar is not installed (libarchive-tools)" >&2
  exit 1
}

# Source-like files: lines of identifiers and punctuation cut from one
# corpus at random places, sizes spread as in a source tree (most a few
# KiB, some large), 40 to a directory, three levels deep.
python3 - "$W/src" "$FILES" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12)))
         for _ in range(4000)]
punct = [" = ", "(", ");", " {", "}", ", ", " + ", "->", "::", " // ", " * ", "[i]"]
lines = []
for _ in range(400000):
    ind = "  " * rng.randint(0, 4)
    toks = [rng.choice(words) + rng.choice(punct) for _ in range(rng.randint(1, 8))]
    lines.append(ind + "".join(toks) + "\n")
corpus = "".join(lines).encode()
for i in range(n):
    d = os.path.join(root, "src", "m%02d" % (i // 4000), "p%03d" % (i // 40 % 100))
    os.makedirs(d, exist_ok=True)
    size = min(int(rng.lognormvariate(8.0, 1.0)), 400000)
    off = rng.randrange(len(corpus) - size)
    with open(os.path.join(d, "f%05d.c" % i), "wb") as f:
        f.write(corpus[off:off + size])
PY
(cd "$W/src" && run_tar -cf "$W/a.tar" src)
for p in $FORMATS; do
  "$p" -c <"$W/a.tar" >"$W/a.tar.$p"
done
du -sh "$W/src" | sed 's/\t.*/ tree/'
ls -l "$W"/a.tar* | awk '{ printf "%s %d MB\n", $NF, $5 / 1e6 }' | sed "s|$W/||"

# Each command runs in turn with the others, RUNS times; an extraction
# gets a fresh empty folder, removed outside the timing.
python3 - "$W" "$TAR_BIN" "$RUNS" $FORMATS <<'PY'
import os, shutil, statistics, subprocess, sys, time
w, tar, runs, fmts = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]

def run(argv, cwd=None):
    out = os.path.join(w, "x")
    if cwd:
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
    # GNU time measures the peak: a child forked from Python starts with
    # Python's pages resident.
    peak = os.path.join(w, "peak")
    t0 = time.monotonic()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak] + argv,
                             cwd=out if cwd else None, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    t = time.monotonic() - t0
    if status != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return t, int(open(peak).read().split()[-1]) / 1024

def bench(title, cmds):
    times = {k: [] for k in cmds}
    peaks = {k: 0 for k in cmds}
    keys = list(cmds)
    for r in range(runs + 1):  # the first round warms the cache
        for k in keys[r % len(keys):] + keys[:r % len(keys)]:
            t, m = run(*cmds[k])
            if r:
                times[k].append(t)
                peaks[k] = max(peaks[k], m)
    base = keys[0]
    print(title)
    for k in keys:
        ratio = statistics.median(a / b for a, b in zip(times[base], times[k]))
        print("  %-34s %6.2f s  peak %6.1f MB   tar/this %.2f" %
              (k, statistics.median(times[k]), peaks[k], ratio))

for f in fmts:
    a = os.path.join(w, "a.tar." + f)
    bench("list %s" % f, {
        "tar -tf": ([tar, "-tf", a],),
        "bsdtar -tf": (["bsdtar", "-tf", a],),
        "%s -dc >/dev/null" % f: (["sh", "-c", '%s -dc <"$0" >/dev/null' % f, a],),
        "tar -I %s -tf" % f: ([tar, "-I", f, "-tf", a],),
    })
    bench("extract %s" % f, {
        "tar -xf": ([tar, "-xf", a], True),
        "bsdtar -xf": (["bsdtar", "-xf", a], True),
        "tar -I %s -xf" % f: ([tar, "-I", f, "-xf", a], True),
    })
PY
