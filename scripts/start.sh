#!/usr/bin/env bash
# Builds the program and starts its window; with --web, builds the browser edition and opens it.
# Usage: scripts/start.sh [--web]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --web ]; then
  bash scripts/setup.sh
  bash web/build.sh
  page="file://$PWD/build-web/codavel.html"
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "codavel: no display here; open $page in a browser" >&2
    exit 1
  fi
  # Chromium runs as root only without its sandbox.
  sandbox=()
  [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
  exec chromium "${sandbox[@]}" "$page"
fi
bash scripts/setup.sh --extras
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target codavel
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "codavel: no display here; run it in a virtual X server: xvfb-run -a build/app/codavel" >&2
  exit 1
fi
exec build/app/codavel "$@"
