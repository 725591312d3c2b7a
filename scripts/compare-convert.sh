#!/usr/bin/env bash
# Differential check of two codavel-convert builds: the same bytes, messages and exit codes on
# generated texts, the regression inputs and real VBA source, under random option sets, from a
# file and from standard input.
#   [ONLY_PLAIN=1] bash scripts/compare-convert.sh OLD-BINARY NEW-BINARY [COUNT] [EXTRA-FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
old=$1 new=$2 count=${3:-3000}
shift $(( $# < 3 ? $# : 3 ))
exec python3 - "$old" "$new" "$count" "$@" <<'PY'
import os, random, subprocess, sys, tempfile

old, new, count, extra = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
# With ONLY_PLAIN=1 the VBA reading is left out, for builds whose VBA reading differs.
only_plain = os.environ.get("ONLY_PLAIN") == "1"
rng = random.Random(20261218)
tokens = [b"If", b"Then", b"Else", b"End", b"Sub", b"Rem", b"rem", b"x", b"Name", b"Text",
          b"Open", b"For", b"Input", b"As", b"Access", b"Read", b"Line", b"#If", b"#End If",
          b":=", b"10", b"_", b" ", b"  ", b"\t", b"\r\n", b"\r\n", b"\r", b"\n", b"'", b"\"",
          b"[", b"]", b".", b"!", b":", b"(", b"<", b">", b"&", b"\x83\x5c", b"\x81\x5d",
          b"\xe5\x90\x8d", b"\xef\xbb\xbf", b"\x00", b"\x01", b"\xff"]

def text():
    kind = rng.randrange(3)
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(200)))
    if kind == 1:
        return bytes(rng.choice(b"ab \t\r\n'\"<>&\x82\xa0!") for _ in range(rng.randrange(300)))
    return b"".join(rng.choice(tokens) for _ in range(rng.randrange(400)))

def options():
    o = []
    if rng.random() < 0.5:
        o += ["--span", rng.choice(["cmt", "", "a\"b", "k" * 40])]
    for flag in ["--bold", "--blue", "--raw", "--page"] + ([] if only_plain else ["--vba-syntax"]):
        if rng.random() < 0.4:
            o.append(flag)
    if rng.random() < 0.6:
        o += ["--tab-space", rng.choice(["0", "1", "4", " 3", "$A", "-2", "abc", "700"])]
    return o

def regression_inputs():
    out, field = [], None
    for line in open("tests/engine/regression.txt", encoding="latin-1"):
        line = line.rstrip("\n")
        if line.startswith("input: "):
            field = [line[7:]]
            out.append(field)
        elif line.startswith('"') and field is not None:
            field.append(line)
        else:
            field = None
    texts = []
    for parts in out:
        raw = "".join(p[1:-1] for p in parts)
        texts.append(raw.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    return texts

# Each real file under every one of these option sets, the generated texts under random ones.
fixed = [[], ["--vba-syntax"], ["--span", "cmt", "--bold", "--blue"],
         ["--span", "c", "--vba-syntax", "--page"], ["--page", "--tab-space", "4"],
         ["--raw", "--vba-syntax", "--bold"], ["--span", "", "--raw", "--page", "--vba-syntax"]]
cases = [(text(), options()) for _ in range(count)]
cases += [(t, options()) for t in regression_inputs()]
# Past the tool's 64 KiB input chunks and 128 KiB output buffer.
cases += [(b"".join(rng.choice(tokens) for _ in range(150000)), options()) for _ in range(10)]
for path in extra:
    data = open(path, "rb").read()
    cases += [(data, args) for args in fixed if not (only_plain and "--vba-syntax" in args)]

tmp = tempfile.mkdtemp()
def run(binary, args, data, from_file):
    if from_file:
        path = os.path.join(tmp, "in.bas")
        with open(path, "wb") as f:
            f.write(data)
        p = subprocess.run([binary, *args, path], capture_output=True)
    else:
        p = subprocess.run([binary, *args], input=data, capture_output=True)
    return p.returncode, p.stdout, p.stderr

differ = 0
runs = 0
for i, (data, args) in enumerate(cases):
    for from_file in (True, False):
        runs += 1
        a, b = run(old, args, data, from_file), run(new, args, data, from_file)
        if a != b:
            differ += 1
            if differ <= 5:
                print(f"differs: input {i} {args} {'file' if from_file else 'stdin'}: "
                      f"exit {a[0]}/{b[0]}, {len(a[1])}/{len(b[1])} bytes, {a[2][:80]!r}/{b[2][:80]!r}")
print(f"{runs} runs over {len(cases)} cases, {differ} differ")
sys.exit(1 if differ else 0)
PY
