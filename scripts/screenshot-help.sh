#!/usr/bin/env bash
# Draws the help dialog with the installed fonts into docs/help.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-help}
cmake -S . -B "$build" -DCODAVEL_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target help_screenshot
mkdir -p docs
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/tools/help_screenshot" docs/help.png
echo "wrote docs/help.png"
