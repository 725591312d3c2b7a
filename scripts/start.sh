#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
if [ -x build/app/codavel ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "codavel: no display here; run it in a virtual X server: xvfb-run -a build/app/codavel" >&2
    exit 1
  fi
  exec build/app/codavel "$@"
fi
printf 'Sub Test()\r\n\tMsgBox "a<b" '"'"' it'"'"'s\r\nEnd Sub\r\n' | build/cli/codavel-convert --bold --blue
