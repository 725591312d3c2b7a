#!/usr/bin/env bash
# One conversion in the real window as a user makes it, under an X server already running: a
# program of its own (xclip) holds the source on the clipboard, the key Return presses the
# window's default button, and another program reads the result back. Prints the time from the
# key to the window taking the clipboard (when xclip, losing it, ends), the result's size as the
# other program reads it, and the window's peak memory from /proc. With "rich", rich copy is on
# and the HTML and RTF forms are read too, as a word processor pasting would.
# Usage: scripts/x11-convert.sh APP SOURCE_FILE [rich]
set -euo pipefail
app=$1
source=$2
rich=${3:-}
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
if [ "$rich" = rich ]; then
  mkdir -p "$home/config/Quorvane"
  printf '[Setting]\nRichCopy=-1\n' >"$home/config/Quorvane/Codavel.conf"
fi
HOME=$home XDG_CONFIG_HOME=$home/config "$app" >/dev/null 2>&1 &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" | head -1) || true
if [ -z "$window" ]; then
  echo "x11-convert: no window of $app appeared on $DISPLAY within 30 s" >&2
  exit 1
fi
xclip -selection clipboard -i -quiet "$source" >/dev/null 2>&1 &
owner=$!
sleep 0.5 # the window settled, its baseline memory in place
start=$(date +%s%N)
xdotool windowfocus --sync "$window" key Return
wait "$owner" || true
elapsed=$((($(date +%s%N) - start) / 1000000))
size=$(xclip -selection clipboard -o | wc -c)
forms=
if [ "$rich" = rich ]; then
  for form in text/html text/rtf; do
    forms+=", $form $(xclip -selection clipboard -o -t "$form" | wc -c) bytes"
  done
fi
peak=$(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$pid/status")
echo "x11: $(($(stat -c %s "$source") / 1000000)) MB source: ${elapsed} ms from the key to the clipboard, $size bytes read back by another program$forms, peak memory $peak"
