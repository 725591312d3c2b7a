#!/usr/bin/env bash
# Times codavel-convert as a whole process against the other highlighters that are installed
# (highlight, pygmentize), each on the same generated corpus at each size, in paired runs;
# prints MB/s and our speed as a ratio to theirs. The time of an empty process (/bin/true) is
# printed too: every whole-process figure includes it.
# Usage: scripts/bench-peers.sh [SIZES_MB] [RUNS], e.g. scripts/bench-peers.sh "1 10" 5
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --extras
sizes=${1:-1 10}
runs=${2:-5}
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target codavel_convert codavel_corpus >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seconds COMMAND...: the wall time of one run, output to /dev/null. The shell's own clock, as
# a clock read by another process would add that process's start to every figure.
seconds() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null
  end=$EPOCHREALTIME
  echo "$end - $start" | bc -l
}
smaller() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
mbps() { echo "scale=1; $1 / $2" | bc -l; }

empty=""
for _ in $(seq 20); do empty=$(smaller "$empty" "$(seconds /bin/true)"); done
printf '%-44s %.4f s (best of 20)\n' "an empty process (/bin/true)" "$empty"

ours_cmd=("$build/cli/codavel-convert" --bold --blue --tab-space 4)
for mb in $sizes; do
  "$build/bench/codavel-corpus" "${mb}M" >"$work/corpus.bas"
  # peer LABEL COMMAND...: RUNS pairs of (ours, peer), the best of each, and the ratio.
  peer() {
    local label=$1 ours="" theirs=""
    shift
    for _ in $(seq "$runs"); do
      ours=$(smaller "$ours" "$(seconds "${ours_cmd[@]}" "$work/corpus.bas")")
      theirs=$(smaller "$theirs" "$(seconds "$@" "$work/corpus.bas")")
    done
    printf '%s MB  %-40s %8s MB/s (%.4f s)  codavel-convert %8s MB/s (%.4f s): %sx\n' \
      "$mb" "$label" "$(mbps "$mb" "$theirs")" "$theirs" "$(mbps "$mb" "$ours")" "$ours" \
      "$(echo "scale=1; $theirs / $ours" | bc -l)"
  }
  if command -v highlight >/dev/null; then
    peer "highlight --syntax=vb --fragment -O html" highlight --syntax=vb --fragment -O html -i
  fi
  if command -v pygmentize >/dev/null && [ "${PYGMENTS:-1}" = 1 ]; then
    peer "pygmentize -l vbnet -f html" pygmentize -l vbnet -f html
  fi
  file=""
  for _ in $(seq "$runs"); do
    file=$(smaller "$file" "$(seconds "${ours_cmd[@]}" -o "$work/out.html" "$work/corpus.bas")")
  done
  printf '%s MB  %-40s %8s MB/s (%.4f s, fsync included)\n' "$mb" "codavel-convert -o FILE" \
    "$(mbps "$mb" "$file")" "$file"
done
