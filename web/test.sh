#!/usr/bin/env bash
# Builds the page and runs its tests in Debian's headless Chromium against codavel-convert, and
# checks --page there (copies without line numbers, columns that line up)
# (from the build folder BUILD_DIR, default build, built here if it is not there yet).
# Usage: web/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bash web/build.sh
if [ ! -x "$build/cli/codavel-convert" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j3 --target codavel_convert >/dev/null
fi
CODAVEL_CONVERT="$build/cli/codavel-convert" CODAVEL_OFFICE=../shared/data/office \
  bash web/node.sh --test web/test/page.test.mjs
bash web/node.sh tests/browser/copy-and-columns.mjs "$build/cli/codavel-convert"
