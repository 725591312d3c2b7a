#!/usr/bin/env bash
# Instructions per input byte and branch misses per line of a conversion of the 1 MB corpus,
# counted by valgrind's cachegrind with its branch simulation: six conversions less one, so
# that the start and the corpus's making drop out.
#   bash scripts/count-instructions.sh [vba] [PROGRAM]   (PROGRAM: build/bench/codavel-bench-count)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-plain} program=${2:-build/bench/codavel-bench-count}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for runs in 1 6; do
  valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes \
    --cachegrind-out-file="$dir/$runs.out" "$program" "$runs" "$mode" > "$dir/$runs.txt" 2> /dev/null
done
python3 - "$dir" <<'PY'
import re, sys
d = sys.argv[1]
def totals(runs):
    events = summary = None
    for line in open(f"{d}/{runs}.out"):
        if line.startswith("events:"):
            events = line.split()[1:]
        if line.startswith("summary:"):
            summary = list(map(int, line.split()[1:]))
    return dict(zip(events, summary))
one, six = totals(1), totals(6)
delta = {e: six[e] - one[e] for e in one}
size, lines = map(int, re.match(r"(\d+) bytes (\d+) lines", open(f"{d}/1.txt").read()).groups())
print(f"{delta['Ir'] / (5 * size):.1f} instructions per byte, "
      f"{(delta['Bcm'] + delta['Bim']) / (5 * lines):.2f} branch misses per line")
PY
