#!/usr/bin/env bash
# Measures the window offscreen: pressing "Clip-->Convert-->Clip" to the result on the clipboard
# for 1 MB and 10 MB sources with peak memory, the view with 10 MB, one long wrapped line, and
# the preview: its render up to its limit and a 10 MB result with it on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --extras
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target measure_window >/dev/null
tool="$build/tools/measure_window"
export QT_QPA_PLATFORM=offscreen
run() {
  /usr/bin/time -f "  peak memory %M KiB" "$tool" "$@" 2>&1 | grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR
}
run convert 1
run convert 10
run rich-convert 10
run view 10
for chars in 20000 80000 160000; do run wrap "$chars"; done
run memo-wrap 1000000
run preview 10
