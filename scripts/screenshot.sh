#!/usr/bin/env bash
# Runs one conversion as a user would, in a virtual X server with a fresh settings profile:
# docs/Sample.bas goes on the X clipboard, Enter presses "Clip-->Convert-->Clip", and the
# clipboard is read back. Saves the window as docs/window.png, checks the clipboard against
# codavel-convert, and, when Chromium is installed, renders the result as docs/result.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --extras
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target codavel codavel_convert >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Quorvane" docs
cat >"$work/Quorvane/Codavel.conf" <<'CONF'
[Startup]
Left=0
Top=0
Width=663
Height=422

[Setting]
ColBold=1
ColColor=1
TabSpace=4
CONF

XDG_CONFIG_HOME="$work" HOME="$work" xvfb-run -a -s "-screen 0 800x500x24" bash -c '
  set -e
  xclip -selection clipboard -i "$1"
  "$2" & app=$!
  for _ in $(seq 50); do
    win=$(xdotool search --name "^Codavel" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.2
  done
  sleep 1
  xdotool windowfocus --sync "$win" key Return
  sleep 1
  xclip -selection clipboard -o >"$3/clipboard.html"
  import -window root "$3/screen.png"
  xdotool key --window "$win" alt+x 2>/dev/null || kill "$app"
  wait "$app" || true
' _ docs/Sample.bas "$build/app/codavel" "$work"

# No window manager draws a frame here: the window's client area starts at the top left.
convert "$work/screen.png" -crop 663x422+0+0 +repage docs/window.png
echo "screenshot: docs/window.png"

# The clipboard holds the fragment and the line break the view adds, in the X form (LF).
"$build/cli/codavel-convert" --bold --blue --tab-space 4 docs/Sample.bas | tr -d '\r' >"$work/expected.html"
echo >>"$work/expected.html"
if cmp -s "$work/expected.html" "$work/clipboard.html"; then
  echo "clipboard: identical to codavel-convert"
else
  echo "clipboard: differs from codavel-convert" >&2
  diff "$work/expected.html" "$work/clipboard.html" | head -n 20 >&2
  exit 1
fi

if command -v chromium >/dev/null; then
  {
    printf '<!DOCTYPE html><html><head><meta charset="utf-8"><style>'
    printf 'body{font:14px "Noto Sans Mono CJK JP",monospace;margin:16px;background:#fff}</style>'
    printf '</head><body>\n'
    cat "$work/clipboard.html"
    printf '</body></html>\n'
  } >"$work/page.html"
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/chromium" --hide-scrollbars --window-size=820,420 \
    --screenshot="$work/result.png" "file://$work/page.html" >/dev/null 2>&1
  cp "$work/result.png" docs/result.png
  echo "rendered: docs/result.png"
fi
