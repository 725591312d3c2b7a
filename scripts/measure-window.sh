#!/usr/bin/env bash
# Measures the window offscreen: pressing "Clip-->Convert-->Clip" to the result on the clipboard
# for 1 MB and 10 MB sources with peak memory, the view with 10 MB, one long wrapped line, and
# the preview: its render up to its limit and a 10 MB result with it on. Last, in a virtual X
# server, a 1 MB result on one line: idle CPU and the time of cursor moves and typed keys; and
# the real window there converting 1 MB and 10 MB (and 10 MB with rich copy) that another
# program put on the clipboard.
# Usage: scripts/measure-window.sh [OTHER_MEASURE_WINDOW]
#   With another build's tools/measure_window, each case runs with it first ("before") and then
#   with this one ("after"), so both sets of figures come from one run on the same host; that
#   build's window is the app/codavel beside its tools folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --extras
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target measure_window codavel codavel_corpus >/dev/null
tools=("$build/tools/measure_window")
labels=("")
if [ $# -gt 0 ]; then
  tools=("$1" "$build/tools/measure_window")
  labels=("before: " "after:  ")
fi
export QT_QPA_PLATFORM=offscreen
run() {
  for i in "${!tools[@]}"; do
    /usr/bin/time -f "  peak memory %M KiB" "${tools[$i]}" "$@" 2>&1 \
      | grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR | sed "s/^/${labels[$i]}/"
  done
}
run convert 1
run convert 10
run rich-convert 10
run view 10
for chars in 20000 80000 160000; do run wrap "$chars"; done
run memo-wrap 1000000
run preview 10
for i in "${!tools[@]}"; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "${tools[$i]}" long-line 1 2>&1 \
    | grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR | sed "s/^/${labels[$i]}/"
done
sources=$(mktemp -d)
trap 'rm -rf "$sources"' EXIT
for mb in 1 10; do "$build/bench/codavel-corpus" "${mb}M" >"$sources/$mb.bas"; done
for i in "${!tools[@]}"; do
  for run in "1" "10" "10 rich"; do
    read -r mb rich <<<"$run"
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" bash scripts/x11-convert.sh \
      "$(dirname "${tools[$i]}")/../app/codavel" "$sources/$mb.bas" $rich 2>&1 \
      | grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR | sed "s/^/${labels[$i]}/"
  done
done
