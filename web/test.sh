#!/usr/bin/env bash
# Builds the page and runs its tests in Debian's headless Chromium against codavel-convert
# (from the build folder BUILD_DIR, default build, built here if it is not there yet).
# Usage: web/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${BUILD_WEB:-build-web}")
build=${BUILD_DIR:-build}
bash web/build.sh
if [ ! -x "$build/cli/codavel-convert" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j3 --target codavel_convert >/dev/null
fi
# puppeteer-core drives the browser and never downloads one; installed without a lock file,
# so nothing records where the registry is.
modules="$out/node"
if ! cmp -s web/package.json "$modules/package.json" || [ ! -d "$modules/node_modules/puppeteer-core" ]; then
  rm -rf "$modules"
  mkdir -p "$modules"
  cp web/package.json "$modules/"
  (cd "$modules" && npm install --no-package-lock --no-audit --no-fund --loglevel=error)
fi
CODAVEL_PAGE="$out/codavel.html" CODAVEL_CONVERT="$build/cli/codavel-convert" \
  CODAVEL_OFFICE=../shared/data/office CODAVEL_NODE_MODULES="$modules/node_modules" \
  node --test --test-concurrency=1 web/test/
