#!/usr/bin/env bash
# Runs node with puppeteer-core at hand (installed once into $BUILD_WEB/node) and the built
# page named in CODAVEL_PAGE. puppeteer-core drives Debian's Chromium and never downloads a
# browser; it is installed without a lock file, so nothing records where the registry is.
# Usage: web/node.sh NODE-ARGUMENT...
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${BUILD_WEB:-build-web}")
modules="$out/node"
if ! cmp -s web/package.json "$modules/package.json" || [ ! -d "$modules/node_modules/puppeteer-core" ]; then
  rm -rf "$modules"
  mkdir -p "$modules"
  cp web/package.json "$modules/"
  (cd "$modules" && npm install --no-package-lock --no-audit --no-fund --loglevel=error)
fi
CODAVEL_PAGE="$out/codavel.html" CODAVEL_NODE_MODULES="$modules/node_modules" exec node "$@"
