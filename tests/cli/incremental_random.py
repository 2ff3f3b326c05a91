#!/usr/bin/env python3
"""Random series of changes between incremental levels, restored level by level.

Each series builds a small tree, archives level 0 with -g, then makes 1-7
random changes before each of levels 1..3. After each level the levels so
far are extracted in order into an empty directory (one directory per
series, each level applied on top of the ones before) and the result is
compared with the tree as it was when the level was made.

Usage: incremental_random.py TAR_BIN WORKDIR [FIRST_SEED COUNT]
Prints one line per failing series and a closing "N passed, N failed".
"""
import multiprocessing
import os
import random
import shutil
import stat
import subprocess
import sys

TAR = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
FIRST = int(sys.argv[3]) if len(sys.argv) > 3 else 0
COUNT = int(sys.argv[4]) if len(sys.argv) > 4 else 500
ENV = dict(os.environ, LC_ALL="C", TZ="UTC")
ENV.pop("TAR_OPTIONS", None)


def tar(args, cwd):
    p = subprocess.run(["tar"] + args, executable=TAR, cwd=cwd, env=ENV,
                       stdin=subprocess.DEVNULL, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def state(root):
    """Names, types, contents, modes, link targets and file mtimes."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            full = os.path.join(dirpath, n)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("l", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("d", stat.S_IMODE(st.st_mode))
            else:
                with open(full, "rb") as f:
                    out[rel] = ("f", stat.S_IMODE(st.st_mode), int(st.st_mtime), f.read())
    return out


def diff(want, got):
    lines = []
    for k in sorted(set(want) | set(got)):
        if want.get(k) != got.get(k):
            lines.append("  %s: want %r, got %r" % (k, want.get(k), got.get(k)))
    return lines


class Tree:
    """The working tree t/ and a random source of changes to it."""

    def __init__(self, base, rng):
        self.root = os.path.join(base, "t")
        self.rng = rng
        self.n = 0
        self.log = []

    def fresh(self, prefix):
        self.n += 1
        return "%s%d" % (prefix, self.n)

    def p(self, rel):
        return os.path.join(self.root, rel) if rel else self.root

    def entries(self):
        dirs, files, links = [""], [], []
        for dirpath, dirnames, filenames in os.walk(self.root):
            for n in dirnames + filenames:
                rel = os.path.relpath(os.path.join(dirpath, n), self.root)
                st = os.lstat(self.p(rel))
                if stat.S_ISLNK(st.st_mode):
                    links.append(rel)
                elif stat.S_ISDIR(st.st_mode):
                    dirs.append(rel)
                else:
                    files.append(rel)
        return sorted(dirs), sorted(files), sorted(links)

    def write(self, rel, text):
        with open(self.p(rel), "a") as f:
            f.write(text)

    def build(self):
        os.mkdir(self.root)
        for _ in range(self.rng.randint(3, 6)):
            dirs = self.entries()[0]
            os.mkdir(self.p(os.path.join(self.rng.choice(dirs), self.fresh("d"))))
        dirs = self.entries()[0]
        for _ in range(self.rng.randint(6, 14)):
            self.write(os.path.join(self.rng.choice(dirs), self.fresh("f")), "x" * self.rng.randint(0, 40))

    def change(self):
        rng = self.rng
        dirs, files, links = self.entries()
        sub = [d for d in dirs if d]
        kind = rng.choice(["create", "delete", "modify", "rename_file", "rename_dir", "move_dir",
                           "swap", "swap_move", "file_to_dir", "dir_to_file", "chmod", "times",
                           "symlink", "mkdir", "rmdir"])
        if kind == "create":
            self.write(os.path.join(rng.choice(dirs), self.fresh("f")), "new")
        elif kind == "delete" and files + links:
            os.unlink(self.p(rng.choice(files + links)))
        elif kind == "modify" and files:
            self.write(rng.choice(files), "more")
        elif kind == "rename_file" and files:
            f = rng.choice(files)
            os.rename(self.p(f), self.p(os.path.join(rng.choice(dirs), self.fresh("r"))))
        elif kind == "rename_dir" and sub:
            d = rng.choice(sub)
            os.rename(self.p(d), self.p(os.path.join(os.path.dirname(d), self.fresh("n"))))
        elif kind == "move_dir" and sub:
            d = rng.choice(sub)
            into = [x for x in dirs if x != d and not x.startswith(d + "/")]
            dest = os.path.join(rng.choice(into), rng.choice([os.path.basename(d), self.fresh("m")]))
            if not os.path.lexists(self.p(dest)):
                os.rename(self.p(d), self.p(dest))
        elif kind in ("swap", "swap_move") and len(sub) >= 2:
            a, b = rng.sample(sub, 2)
            if a.startswith(b + "/") or b.startswith(a + "/"):
                return
            tmp = os.path.join(os.path.dirname(a), self.fresh("tmp"))
            os.rename(self.p(a), self.p(tmp))
            os.rename(self.p(b), self.p(a))
            os.rename(self.p(tmp), self.p(b))
            if kind == "swap_move":
                # Something else moves into one of the swapped directories.
                dirs = self.entries()[0]
                target = rng.choice([a, b])
                movers = [x for x in dirs if x and x not in (a, b) and not target.startswith(x + "/")
                          and not x.startswith(a + "/") and not x.startswith(b + "/")]
                if movers:
                    m = rng.choice(movers)
                    os.rename(self.p(m), self.p(os.path.join(target, self.fresh("s"))))
        elif kind == "file_to_dir" and files:
            f = rng.choice(files)
            os.unlink(self.p(f))
            os.mkdir(self.p(f))
            if rng.random() < 0.5:
                self.write(os.path.join(f, self.fresh("f")), "in")
            if rng.random() < 0.5 and sub:
                # and a directory moved into it
                movers = [x for x in sub if not f.startswith(x + "/")]
                if movers:
                    m = rng.choice(movers)
                    os.rename(self.p(m), self.p(os.path.join(f, self.fresh("v"))))
        elif kind == "dir_to_file" and sub:
            d = rng.choice(sub)
            shutil.rmtree(self.p(d))
            self.write(d, "was a dir")
        elif kind == "chmod" and files + sub:
            x = rng.choice(files + sub)
            mode = rng.choice([0o600, 0o644, 0o755, 0o700]) if x in files else rng.choice([0o700, 0o755, 0o750])
            os.chmod(self.p(x), mode)
        elif kind == "times" and files:
            os.utime(self.p(rng.choice(files)), (1000000000, rng.randint(1000000000, 1500000000)))
        elif kind == "symlink":
            target = rng.choice(["../" + self.fresh("nowhere"), rng.choice(files + ["x"]), "/tmp/none"])
            os.symlink(target, self.p(os.path.join(rng.choice(dirs), self.fresh("l"))))
        elif kind == "mkdir":
            os.mkdir(self.p(os.path.join(rng.choice(dirs), self.fresh("d"))))
        elif kind == "rmdir" and sub:
            shutil.rmtree(self.p(rng.choice(sub)))
        else:
            return
        self.log.append(kind)


def restore_args(mode, k):
    """Extraction of level K under MODE: -g /dev/null, -G, or -G naming t."""
    if mode == 0:
        return ["-x", "-g", "/dev/null", "-f", "../l%d.tar" % k]
    if mode == 1:
        return ["-x", "-G", "-f", "../l%d.tar" % k]
    return ["-x", "-G", "-f", "../l%d.tar" % k, "t"]


def run_series(seed):
    rng = random.Random(seed)
    base = os.path.join(WORK, "s%d" % seed)
    os.mkdir(base)
    out = os.path.join(base, "out")
    os.mkdir(out)
    tree = Tree(base, rng)
    tree.build()
    mode = seed % 3
    for k in range(4):
        if k:
            for _ in range(rng.randint(1, 7)):
                tree.change()
        rc, _, err = tar(["-c", "-f", "l%d.tar" % k, "-g", "snap", "t"], base)
        if rc != 0:
            return "level %d: create status %d: %s" % (k, rc, err.strip())
        want = state(tree.root)
        rc, _, err = tar(restore_args(mode, k), out)
        if rc != 0 or err:
            return "level %d (%s): extract status %d: %s" % (k, " ".join(tree.log), rc, err.strip())
        got = state(os.path.join(out, "t"))
        d = diff(want, got)
        if d:
            return "level %d (%s):\n%s" % (k, " ".join(tree.log), "\n".join(d[:8]))
    shutil.rmtree(base)
    return None


def main():
    os.makedirs(WORK, exist_ok=True)
    failed = 0
    # Series are independent; a few at a time keeps the wall time short.
    with multiprocessing.Pool(min(4, os.cpu_count() or 1)) as pool:
        for seed, why in zip(range(FIRST, FIRST + COUNT),
                             pool.map(run_series, range(FIRST, FIRST + COUNT), chunksize=8)):
            if why:
                failed += 1
                print("FAIL: series %d: %s" % (seed, why))
    print("%d passed, %d failed" % (COUNT - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
