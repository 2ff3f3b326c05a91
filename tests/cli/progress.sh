#!/bin/bash
# --progress: the line on standard error, its percentage when creating and
# reading, messages on lines of their own, and silence without a terminal.
source "$(dirname "$0")/lib.sh"

have() { command -v "$1" >/dev/null 2>&1; }

cat >"$T_ROOT/progress.py" <<'EOF'
import os, re, subprocess, sys, time

LINE = re.compile(r'^\d[\d.]*[KMGT]?i?B(, \d[\d.]*[KMGT]?i?B/s)?(, (\d+)%(, \d+:\d\d(:\d\d)? left)?)? *$')

def segments(data):
    return [s for s in re.split(r'[\r\n]', data) if s.strip()]

def rising(path):
    """A rising percentage that ends at 100% on a line of its own."""
    data = open(path, encoding='latin-1', newline='').read()
    pcts = []
    for s in segments(data):
        m = LINE.match(s)
        if not m or m.group(3) is None:
            return 'not a progress line: %r' % s
        pcts.append(int(m.group(3)))
    if not data.endswith('\n'):
        return 'no newline at the end'
    if pcts[-1] != 100 or 100 in pcts[:-1]:
        return '100%% only at the end: %s' % pcts
    if pcts != sorted(pcts) or len(set(pcts)) < 3:
        return 'not rising: %s' % pcts
    if pcts[-2] < 60:
        return 'the total was far off: %s' % pcts
    return 'rising'

def unknown(path):
    """Bytes and rate only; the last line ends with a newline."""
    data = open(path, encoding='latin-1', newline='').read()
    segs = segments(data)
    for s in segs:
        m = LINE.match(s)
        if not m or m.group(3) is not None:
            return 'not a line without percentage: %r' % s
    return ('ended: ' if data.endswith('\n') else 'open: ') + segs[-1].split(',')[0].strip()

def screen(path):
    """What a terminal shows after the bytes: progress lines abstracted."""
    lines, row, col = [''], 0, 0
    for c in open(path, encoding='latin-1', newline='').read():
        if c == '\r':
            col = 0
        elif c == '\n':
            row += 1
            col = 0
            if row == len(lines):
                lines.append('')
        else:
            l = lines[row].ljust(col)
            lines[row] = l[:col] + c + l[col + 1:]
            col += 1
    out = []
    for l in lines:
        l = l.rstrip()
        m = LINE.match(l)
        out.append('<progress %s%%>' % m.group(3) if m and l else l)
    while out and not out[-1]:
        out.pop()
    return '\n'.join(out)

def slow():
    """Read standard input slowly, so that the writer takes a while."""
    while sys.stdin.buffer.read(65536):
        time.sleep(0.02)

def on_pty(argv):
    """Run ARGV with standard error on a terminal; print what it showed."""
    master, slave = os.openpty()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    data = b''
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    p.wait()
    sys.stdout.write('status %d, ' % p.returncode)
    sys.stdout.write('line shown' if re.search(rb'100%', data) else 'nothing: %r' % data)

cmd = sys.argv[1]
if cmd == 'slow':
    slow()
elif cmd == 'on_pty':
    on_pty(sys.argv[2:])
else:
    print(globals()[cmd](sys.argv[2]))
EOF
pyp() { python3 "$T_ROOT/progress.py" "$@"; }

# Two members of 2 MiB each: long enough through the slow reader for
# several lines, and a socket between them for a warning in mid-run.
make_tree() {
  mkdir -p d
  head -c 2097152 /dev/urandom >d/a
  head -c 2097152 /dev/urandom >d/z
  touch -d @1700000000 d/a d/z d
}
make_socket() {
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' d/m.sock
}

case_begin "creating: a rising percentage to 100%, archive and listing unchanged"
make_tree
$TAR --progress=always -cf - d 2>err | pyp slow
check_out 0 rising pyp rising err
# -C and a -T list count too: the total comes from where the names are.
mkdir top && mv d top/ && printf 'd\n' >list
$TAR --progress=always -C top -cf - -T list 2>err | pyp slow
check_out 0 rising pyp rising err
$TAR -C top -cf plain.tar d
$TAR --progress=always -C top -cf shown.tar d 2>/dev/null
assert "the archive is the same" cmp plain.tar shown.tar
check 0 "$($TAR -tvf plain.tar)" "" bash -c "exec -a tar $TAR_BIN --progress=always -tvf plain.tar 2>/dev/null"

case_begin "extracting: a rising percentage to 100%, from a file and compressed"
make_tree
$TAR -cf a.tar d
$TAR --progress=always -xOf a.tar 2>err | pyp slow
check_out 0 rising pyp rising err
if have gzip; then
  gzip -c a.tar >a.tgz
  # The filter reads the file itself, or standard input shared with us.
  $TAR --progress=always -xzOf a.tgz 2>err | pyp slow
  check_out 0 rising pyp rising err
  $TAR --progress=always -xzOf - <a.tgz 2>err | pyp slow
  check_out 0 rising pyp rising err
else
  echo "gzip not installed: compressed progress not tested"
fi
if have zstd; then
  zstd -q -c a.tar >a.tar.zst
  $TAR --progress=always -xOf a.tar.zst 2>err | pyp slow
  check_out 0 rising pyp rising err
fi

case_begin "a warning during the run is on a line of its own"
make_tree
make_socket
$TAR --progress=always --sort=name -cf - d 2>err | pyp slow
check_out 0 "tar: d/m.sock: socket ignored
<progress 100%>" pyp screen err
# An error at the end (a name not in the archive) also starts its own line.
$TAR -cf a.tar d 2>/dev/null
$TAR --progress=always -xOf a.tar d/a nothere 2>err | pyp slow
check_out 0 "tar: nothere: Not found in archive
<progress 100%>
tar: Exiting with failure status due to previous errors" pyp screen err

case_begin "the total unknown: bytes and rate, no percentage"
make_tree
$TAR -cf a.tar d
cat a.tar | $TAR --progress=always -tf - >/dev/null 2>err
check_out 0 "ended: 4.0MiB" pyp unknown err
# Volumes number their blocks from zero each; the bytes done add up.
$TAR -cM -L 1500 -f v1.tar -f v2.tar -f v3.tar d
$TAR --progress=always -xM -f v1.tar -f v2.tar -f v3.tar -O >/dev/null 2>err
check_out 0 "ended: 4.0MiB" pyp unknown err

case_begin "only on a terminal unless always"
make_tree
$TAR -cf a.tar d
check 0 "" "" $TAR --progress -cf b.tar d
mkdir out
check 0 "" "" $TAR --progress -xf a.tar -C out
check_out 0 "status 0, line shown" pyp on_pty "$TAR_BIN" --progress -xOf a.tar
check_out 0 "status 0, line shown" pyp on_pty "$TAR_BIN" --progress -cf c.tar d
check 2 "" "tar: invalid argument \`sometimes' for \`--progress'
Valid arguments are:
  - \`always'" $TAR --progress=sometimes -tf a.tar

finish
