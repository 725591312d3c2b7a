#!/usr/bin/env bash
# Starts the window in a virtual X server with a fresh settings profile and saves a picture of
# it to docs/window.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target codavel >/dev/null
mkdir -p docs
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
XDG_CONFIG_HOME="$profile" HOME="$profile" xvfb-run -a -s "-screen 0 1024x640x24" bash -c '
  "$1" & app=$!
  sleep 3
  import -window root "$2"
  kill "$app"
' _ "$build/app/codavel" "$profile/screen.png"
# The window opens at its first-run bounds (left 20, top 100, 610 x 450); keep that area.
convert "$profile/screen.png" -crop 640x500+0+80 +repage docs/window.png
echo "screenshot: docs/window.png"
