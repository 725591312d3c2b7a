#!/usr/bin/env bash
# Rich copy and the preview as a user sees them, in a virtual X server with a fresh profile:
# docs/Sample.bas is converted with rich copy and the preview on (span markup), the clipboard's
# forms are read by another client and checked against codavel-convert, and the text/html form
# is rendered in Chromium beside the fragment under a page's style sheet: the two must show the
# same characters in the same colours and weights, the HTML form in a fixed-pitch face. Leaves
# window.png (after the conversion), edited.png (after an edit), fragment.png and pasted.png
# in the folder given (default build/rich-copy).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --extras
build=${BUILD_DIR:-build}
out=$(realpath -m "${1:-$build/rich-copy}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target codavel codavel_convert >/dev/null
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/Quorvane" "$out"
cat >"$work/Quorvane/Codavel.conf" <<'CONF'
[Startup]
Left=0
Top=0
Width=663
Height=560

[Setting]
CommentColor=0
CommentStyle=1
CommentClass=vb-comment
ColBold=1
ColColor=1
TabSpace=4
RichCopy=1
Preview=1
CONF

XDG_CONFIG_HOME="$work" HOME="$work" xvfb-run -a -s "-screen 0 800x600x24" bash -c '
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
  xclip -selection clipboard -t TARGETS -o >"$3/targets"
  xclip -selection clipboard -t UTF8_STRING -o >"$3/plain.html"
  xclip -selection clipboard -t text/html -o >"$3/rich.html"
  import -window root "$3/window.png"
  # An edit at the view'"'"'s start: the preview follows after its pause.
  xdotool key --window "$win" Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab ctrl+Home
  xdotool type --window "$win" "<b>Edited</b>&nbsp;&amp;&nbsp;<font color=#cc0000>shown</font><br>"
  xdotool key --window "$win" Return
  sleep 1
  import -window root "$3/edited.png"
  xdotool key --window "$win" alt+x 2>/dev/null || kill "$app"
  wait "$app" || true
' _ docs/Sample.bas "$build/app/codavel" "$work"

convert "$work/window.png" -crop 663x560+0+0 +repage "$out/window.png"
convert "$work/edited.png" -crop 663x560+0+0 +repage "$out/edited.png"
echo "screenshots: $out/window.png $out/edited.png"

fail() {
  echo "rich-copy: $*" >&2
  exit 1
}
grep -qx text/html "$work/targets" || fail "the clipboard offers no text/html"
grep -qx UTF8_STRING "$work/targets" || fail "the clipboard offers no UTF8_STRING"
args=(--span vb-comment --bold --blue --tab-space 4)
# The text form: the fragment and the line break the view adds, in the X form (LF).
"$build/cli/codavel-convert" "${args[@]}" docs/Sample.bas | tr -d '\r' >"$work/expected.html"
echo >>"$work/expected.html"
cmp -s "$work/expected.html" "$work/plain.html" || fail "the text form differs from codavel-convert"
# The HTML form: the charset, then the body of codavel-convert --page.
"$build/cli/codavel-convert" "${args[@]}" --page docs/Sample.bas >"$work/page.html"
{
  printf '<meta charset="utf-8">'
  sed -n '/^<div /,/^<\/div>/p' "$work/page.html" | sed '$ s/\r$//' | head -c -1
} >"$work/expected-rich.html"
cmp -s "$work/expected-rich.html" "$work/rich.html" || fail "the HTML form differs from --page's body"
echo "clipboard: text/plain and text/html as codavel-convert gives them"

# Each character's line, colour and weight, and whether every ASCII character of the code has
# the same advance (a fixed-pitch face): what the page shows, read back from Chromium's layout.
probe='<script>
const code = document.getElementById("code");
const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
const lines = [];
let lineTop = null, line = "", widths = [];
for (let node; (node = walker.nextNode());) {
  const style = getComputedStyle(node.parentElement);
  const mark = style.color + (parseInt(style.fontWeight) >= 600 ? " bold" : "");
  for (let i = 0; i < node.data.length; ++i) {
    const range = document.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const box = range.getBoundingClientRect();
    if (box.width === 0) continue;
    if (lineTop !== null && Math.abs(box.top - lineTop) > 2) { lines.push(line); line = ""; }
    lineTop = box.top;
    const c = node.data[i] === "\u00a0" ? "_" : node.data[i];
    line += c + "{" + mark + "}";
    if (c.charCodeAt(0) < 128) widths.push(box.width);
  }
}
lines.push(line);
// Layout rounds advances to fractions of a pixel; a proportional face differs by whole pixels.
const spread = Math.max(...widths) - Math.min(...widths);
document.body.innerHTML = "<pre id=probe>" + (spread < 0.1 ? "fixed" : "proportional")
  + "\n" + lines.join("\n").replace(/&/g, "&amp;").replace(/</g, "&lt;") + "</pre>";
</script>'
page() { # $1 style sheet, $2 body file, $3 the probe or nothing
  printf '<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:16px;background:#fff}#code{white-space:nowrap}%s</style></head><body><div id="code">' "$1"
  cat "$2"
  printf '</div>%s</body></html>\n' "$3"
}
chromium_flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --user-data-dir="$work/chromium" --hide-scrollbars)
render() { # $1 style sheet, $2 body file, $3 probe output, $4 picture
  page "$1" "$2" "$probe" >"$work/probe.html"
  chromium "${chromium_flags[@]}" --dump-dom "file://$work/probe.html" 2>/dev/null |
    sed -n '/<pre id="probe">/,/<\/pre>/p' | sed 's/.*<pre id="probe">//; s/<\/pre>.*//' >"$3"
  page "$1" "$2" "" >"$work/shown.html"
  chromium "${chromium_flags[@]}" --window-size=820,400 --screenshot="$4" \
    "file://$work/shown.html" >/dev/null 2>&1
}
# The fragment as a page with the class's style sheet shows it, and the pasted form on its own.
sed 's/^<meta charset="utf-8">//' "$work/rich.html" >"$work/rich-body.html"
render '.vb-comment{color:#006600}' "$work/plain.html" "$work/fragment.probe" "$out/fragment.png"
render '' "$work/rich-body.html" "$work/pasted.probe" "$out/pasted.png"
[ -s "$work/pasted.probe" ] || fail "Chromium gave no layout"
[ "$(head -n 1 "$work/pasted.probe")" = fixed ] || fail "the HTML form is not in a fixed-pitch face"
tail -n +2 "$work/fragment.probe" >"$work/fragment.marks"
tail -n +2 "$work/pasted.probe" >"$work/pasted.marks"
if ! cmp -s "$work/fragment.marks" "$work/pasted.marks"; then
  diff "$work/fragment.marks" "$work/pasted.marks" | head -n 20 >&2
  fail "the HTML form does not show what the fragment shows"
fi
echo "chromium: $(wc -l <"$work/pasted.marks") lines, the same characters, colours and weights;" \
  "the HTML form in a fixed-pitch face ($out/fragment.png, $out/pasted.png)"
