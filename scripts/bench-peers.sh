#!/usr/bin/env bash
# Times codavel-convert as a whole process on the generated corpus, and the other highlighters
# that are installed (pygmentize, highlight) on a smaller slice of it; prints MB/s of each and
# our speed as a ratio to theirs. Usage: scripts/bench-peers.sh [MB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --extras
mb=${1:-10}
runs=${2:-5}
peer_mb=${PEER_MB:-1}
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target codavel_convert codavel_corpus >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/codavel-corpus" "${mb}M" >"$work/corpus.bas"
"$build/bench/codavel-corpus" "${peer_mb}M" >"$work/peer.bas"

# best_seconds RUNS COMMAND...: the fastest wall time of RUNS runs, output to /dev/null.
best_seconds() {
  local n=$1 best="" start end t
  shift
  for _ in $(seq "$n"); do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

mbps() { echo "scale=1; $1 / $2" | bc -l; }

ours=$(best_seconds "$runs" "$build/cli/codavel-convert" --bold --blue --tab-space 4 "$work/corpus.bas")
ours_mbps=$(mbps "$mb" "$ours")
printf '%-40s %8s MB/s  (%s MB, best of %s: %.4f s)\n' "codavel-convert" "$ours_mbps" "$mb" "$runs" "$ours"
ours_file=$(best_seconds "$runs" "$build/cli/codavel-convert" --bold --blue --tab-space 4 \
  -o "$work/out.html" "$work/corpus.bas")
printf '%-40s %8s MB/s  (-o FILE, fsync included)\n' "codavel-convert -o" "$(mbps "$mb" "$ours_file")"

peer() {
  local label=$1
  shift
  local t rate
  t=$(best_seconds 3 "$@" "$work/peer.bas")
  rate=$(mbps "$peer_mb" "$t")
  printf '%-40s %8s MB/s  (%s MB, best of 3: %.4f s)  codavel-convert is %sx faster\n' \
    "$label" "$rate" "$peer_mb" "$t" "$(echo "scale=1; $ours_mbps / $rate" | bc -l)"
}
if command -v pygmentize >/dev/null; then
  peer "pygmentize -l vbnet -f html" pygmentize -l vbnet -f html
else
  echo "pygmentize: not installed"
fi
if command -v highlight >/dev/null; then
  peer "highlight --syntax=vb --fragment -O html" highlight --syntax=vb --fragment -O html -i
else
  echo "highlight: not installed"
fi
