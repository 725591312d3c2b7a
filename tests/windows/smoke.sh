#!/usr/bin/env bash
# The real window of the Windows build under Wine on a virtual X display of its own: the zip
# unpacked into a folder with a Japanese name, the window found by its title, a text put on the
# clipboard from X, Enter, the HTML read back and compared with codavel-convert.exe's; a text
# with a NUL, refused in the error box; the font dialog walked through every face, a size typed
# and OK, then opened again, changed and left with Esc; Alt+X, the settings read back from
# Wine's registry; then a REG_DWORD value, which must be reported; then rich copy on, and the
# clipboard's HTML and RTF forms beside the text.
# Usage: tests/windows/smoke.sh ZIP     (WINEPREFIX set; a new prefix is made there if none is)
set -euo pipefail
zip=$(readlink -f "$1")
work=$(mktemp -d)
export LC_ALL=C.UTF-8
title='Codavel  ソースコード->HTML変換'
key='HKCU\Software\Quorvane\Codavel'

fail() {
  echo "smoke: $*" >&2
  exit 1
}

. "$(dirname "$0")/x-display.sh"
start_display
# Wine's desktop stays on the display it started with (none, in the tests before): a server of
# this run's own, started on this display.
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
wine wineboot </dev/null >/dev/null 2>&1
bash "$(dirname "$0")/native-zlib.sh" codavel.exe codavel-convert.exe
fonts=$(ls -A "$WINEPREFIX/drive_c/windows/Fonts" | wc -l)

folder="$work/コダベル テスト"
mkdir -p "$folder"
unzip -q "$zip" -d "$folder"
dir=$(echo "$folder"/codavel-*-win64)


# A first run: no settings of an earlier one.
wine reg delete "$key" /f >/dev/null 2>&1 || true
! wine reg query "$key" >/dev/null 2>&1 || fail "cannot remove $key before the run"

(cd "$dir" && exec wine ./codavel.exe) &
app=$!
# Only once mapped: focusing a window that is not yet viewable is an X error.
focus() { until_true 10 timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || fail "cannot focus $2"; }
# The text of the message box titled "Codavel" (what its Ctrl+C copies: it is no X property),
# into $msg; Return then closes the box.
read_box() {
  until_true 60 find_window Codavel || fail "no message box $1"
  local box=$wid
  printf 'none' | xclip -selection clipboard -i 2>/dev/null
  focus "$box" "the message box"
  xdotool key --clearmodifiers ctrl+c
  copied() { msg=$(xclip -selection clipboard -o 2>/dev/null) && [ "$msg" != none ]; }
  until_true 10 copied || fail "the message box gave no text"
  xdotool key --clearmodifiers Return
}
until_true 60 find_window "$title" || fail "no window titled '$title'"

text=$(printf "Sub Main()\r\n\tDim s As String ' <注釈> & \"引用\"\r\nEnd Sub\r\n")
printf '%s' "$text" | xclip -selection clipboard -i 2>/dev/null
main=$wid
focus "$main" "the window"
xdotool key --clearmodifiers Return
# Wine owns the clipboard once the HTML is on it.
converted() { html=$(xclip -selection clipboard -o 2>/dev/null) && [ "$html" != "$text" ]; }
until_true 20 converted || fail "the clipboard still holds the input after Enter"
expected=$(printf '%s' "$text" | wine "$dir/codavel-convert.exe")
# Wine hands text to X with LF line breaks, as X programs expect; the rest must be the same bytes.
[ "$(printf '%s' "$html" | tr -d '\r')" = "$(printf '%s' "$expected" | tr -d '\r')" ] \
  || fail "the clipboard's HTML differs from codavel-convert.exe's:"$'\n'"$html"$'\n'"$expected"


# Qt reads Windows' clipboard text up to a NUL; the program must see the rest and refuse.
printf 'a\0b' | xclip -selection clipboard -i 2>/dev/null
focus "$main" "the window"
xdotool key --clearmodifiers Return
read_box "for clipboard text with a NUL"
grep -qF "NUL 文字を含むため変換できません" <<<"$msg" || fail "unexpected message for a NUL: $msg"

# The font dialog (表示 → フォント) starts on the family list: every face in turn (a face that
# Qt cannot style would crash it), a size typed, OK; then again, a size typed and Esc.
font_dialog() {
  focus "$main" "the window"
  xdotool key --clearmodifiers alt+v
  sleep 0.5
  xdotool key --clearmodifiers f
  until_true 30 find_window "フォント" || fail "no font dialog"
  dialog=$wid
  focus "$dialog" "the font dialog"
}
dialog_closed() { ! xdotool search --onlyvisible --name '^フォント$' >/dev/null 2>&1; }
font_dialog
for _ in $(seq 1 80); do xdotool key --clearmodifiers Down; done
xdotool key --clearmodifiers alt+s ctrl+a
xdotool type 20
xdotool key --clearmodifiers Return
until_true 20 dialog_closed || fail "OK did not close the font dialog"
kill -0 "$app" 2>/dev/null || fail "the window ended in the font dialog"
font_dialog
xdotool key --clearmodifiers Up Up alt+s ctrl+a
xdotool type 8
xdotool key --clearmodifiers Escape
until_true 20 dialog_closed || fail "Esc did not close the font dialog"
kill -0 "$app" 2>/dev/null || fail "the window ended in the font dialog"

focus "$main" "the window"
xdotool key --clearmodifiers alt+x
until_true 20 sh -c "! kill -0 $app 2>/dev/null" || fail "Alt+X did not close the window"
wait "$app" || true
app=
settings=$(wine reg query "$key\\Setting" | tr -d '\r')
startup=$(wine reg query "$key\\Startup" | tr -d '\r')
# 20 points at 96 dots per inch are 27 pixels: the size of OK, not of Esc.
for line in "CommentColor    REG_SZ    1" "CommentStyle    REG_SZ    0" "TabSpace    REG_SZ    2" \
  "FontHeight    REG_SZ    -27" "ReturnRight    REG_SZ    0"; do
  grep -qF "    $line" <<<"$settings" || fail "no '$line' in Wine's registry:"$'\n'"$settings"
done
grep -qE '^    FontName    REG_SZ    .' <<<"$settings" && ! grep -q 'FontName .*ゴシック' <<<"$settings" \
  || fail "the face chosen in the font dialog is not stored:"$'\n'"$settings"

for name in Left Top Width Height; do
  grep -qE "^    $name    REG_SZ    -?[0-9]+\$" <<<"$startup" || fail "no $name:"$'\n'"$startup"
done

# A value of another type stops the restore with the message, in a box titled "Codavel".
wine reg add "$key\\Setting" /v TabSpace /t REG_DWORD /d 5 /f >/dev/null
(cd "$dir" && exec wine ./codavel.exe) &
app=$!
read_box "for a REG_DWORD value"
grep -qF "'TabSpace' のデータ型が不正です." <<<"$msg" || fail "unexpected message: $msg"
until_true 60 find_window "$title" || fail "the window did not open after the message"
focus "$wid" "the window"
xdotool key --clearmodifiers alt+x
until_true 20 sh -c "! kill -0 $app 2>/dev/null" || fail "Alt+X did not close the window"
app=

# With rich copy on, a conversion offers Windows' "HTML Format" and "Rich Text Format" beside
# the text; Wine names them text/html and text/rtf on X.
wine reg delete "$key" /f >/dev/null 2>&1
wine reg add "$key\\Setting" /v RichCopy /t REG_SZ /d 1 /f >/dev/null
(cd "$dir" && exec wine ./codavel.exe) &
app=$!
until_true 60 find_window "$title" || fail "the window did not open with rich copy on"
printf '%s' "$text" | xclip -selection clipboard -i 2>/dev/null
focus "$wid" "the window"
xdotool key --clearmodifiers Return
rich() { targets=$(xclip -selection clipboard -t TARGETS -o 2>/dev/null) && grep -qx text/rtf <<<"$targets"; }
until_true 20 rich || fail "no Rich Text Format after a rich conversion:"$'\n'"$targets"
grep -qx text/html <<<"$targets" || fail "no HTML Format beside the RTF:"$'\n'"$targets"
rtf=$(xclip -selection clipboard -t text/rtf -o 2>/dev/null | tr -d '\0') # the format's NUL
[[ $rtf == '{\rtf1'* && $rtf == *'\u27880?\u-28216?'* ]] \
  || fail "the clipboard's RTF is not the conversion's:"$'\n'"$rtf"
xdotool key --clearmodifiers alt+x
until_true 20 sh -c "! kill -0 $app 2>/dev/null" || fail "Alt+X did not close the window"
app=
wine reg delete "$key" /f >/dev/null 2>&1
echo "smoke ($fonts files in the prefix's Fonts folder): window found, clipboard converted as" \
  "codavel-convert.exe does, a NUL refused, the font dialog's OK and Esc, settings in the" \
  "registry, a REG_DWORD value reported, rich copy's HTML and RTF formats present"
