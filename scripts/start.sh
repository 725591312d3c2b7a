#!/usr/bin/env bash
# Builds the program and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --extras
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target codavel
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "codavel: no display here; run it in a virtual X server: xvfb-run -a build/app/codavel" >&2
  exit 1
fi
exec build/app/codavel "$@"
