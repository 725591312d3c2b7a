#!/usr/bin/env bash
# The per-user installer under Wine, in a prefix of its own on a virtual X display: installed
# with msiexec /qn; the zip's files, the Start menu shortcut, the uninstall entry and the Open
# with registration in place; the installed codavel.exe started, then by its registered command
# with a Shift-JIS .bas in a Japanese-named folder; the same version installed again, a rebuild
# and the next version, one entry each time, and the older one refused after it; removed,
# leaving nothing of it but the settings.
# Usage: tests/windows/msi.sh MSI REBUILT_MSI NEWER_MSI ZIP
set -euo pipefail
msi=$(readlink -f "$1") rebuilt=$(readlink -f "$2") newer=$(readlink -f "$3") zip=$(readlink -f "$4")
icon=$(readlink -f "$(dirname "$0")/../../resources/icons/codavel.ico")
work=$(mktemp -d)
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX=$work/prefix
# Wine would copy the shortcut into the host's menus as a desktop entry.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
unset WINEPATH # the programs find nothing but what the installer put in place
title='Codavel  ソースコード->HTML変換'
settings='HKCU\Software\Quorvane\Codavel'
classes='HKCU\Software\Classes'

fail() {
  echo "msi: $*" >&2
  exit 1
}

. "$(dirname "$0")/x-display.sh"
start_display
mkdir -p "$WINEPREFIX"
wineserver -p
wine wineboot --init </dev/null >/dev/null 2>&1

winvar() { winepath -u "$(wine cmd /c "echo %$1%" | tr -d '\r')"; }
value() { # <key> [name]: the data of the value, or of the key's default value
  if [ -n "${2:-}" ]; then
    wine reg query "$1" /v "$2"
  else
    wine reg query "$1" /ve
  fi 2>/dev/null | tr -d '\r' | sed -n "s/^    ${2:-(Default)}    REG_[A-Z_]*    //p"
}

# Every file and folder of the prefix, and the keys and values of both hives, as text.
snapshot() { # <name>
  (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort) >"$work/$1.files"
  local hive
  for hive in HKCU HKLM; do
    wine reg export "$hive" "$work/$1.reg" /y >/dev/null 2>&1
    iconv -f UTF-16 -t UTF-8 "$work/$1.reg" | tr -d '\r' >"$work/$1.$hive"
    # Wine adds these of its own while a prefix is young.
    grep '^\[' "$work/$1.$hive" | grep -vE 'NetworkCards|Control\\Video' | LC_ALL=C sort \
      >"$work/$1.$hive.keys"
  done
}
# The uninstall entries named Codavel, one "key|version|publisher" line each.
entries() {
  snapshot entries
  cat "$work/entries.HKCU" "$work/entries.HKLM" | awk '
    /^\[/ { if (name == "\"Codavel\"" && key ~ /\\Uninstall\\/) print key "|" v "|" p
            key = $0; name = v = p = "" }
    /^"DisplayName"=/ { name = substr($0, 15) }
    /^"DisplayVersion"=/ { v = substr($0, 18) }
    /^"Publisher"=/ { p = substr($0, 13) }
    END { if (name == "\"Codavel\"" && key ~ /\\Uninstall\\/) print key "|" v "|" p }'
}
one_entry() { # <version>: exactly one entry, of that version
  local list
  list=$(entries)
  [ "$(grep -c . <<<"$list")" = 1 ] || fail "not one uninstall entry:"$'\n'"$list"
  [ "$(cut -d'|' -f2 <<<"$list")" = "\"$1\"" ] || fail "the entry is not version $1: $list"
  entry=$list
}
install() { wine msiexec /i "$(winepath -w "$1")" /qn </dev/null; }
version_of() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p'; }

snapshot before
install "$msi" || fail "msiexec /i failed: $?"
snapshot installed

# The zip's files, byte for byte, in the user's programs folder.
dir=$(winvar LOCALAPPDATA)/Programs/Codavel
windir=$(winepath -w "$dir")
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
unpacked=$(echo "$work"/zip/codavel-*-win64)
diff <(cd "$unpacked" && find . -type f | LC_ALL=C sort) <(cd "$dir" && find . -type f | LC_ALL=C sort) \
  || fail "the installed files differ from the zip's"
(cd "$unpacked" && find . -type f ! -exec cmp -s {} "$dir/{}" \; -print) | grep . \
  && fail "these installed files differ from the zip's"

# The Start menu shortcut: codavel.exe in its folder, with the icon.
lnk="$(winvar APPDATA)/Microsoft/Windows/Start Menu/Programs/Codavel.lnk"
[ -f "$lnk" ] || fail "no shortcut $lnk"
strings=$(strings -el "$lnk")
# (strings shows each of its counted strings after the count's byte as a character.)
grep -qxF codavel.exe <<<"$strings" && grep -qF "$windir\\" <<<"$strings" \
  || fail "the shortcut does not start codavel.exe in $windir:"$'\n'"$strings"
lnk_icon=$(grep -i '\.ico$' <<<"$strings" | sed 's/^.//') || fail "the shortcut has no icon"
cmp -s "$icon" "$(winepath -u "$lnk_icon")" || fail "the shortcut's icon is not codavel.ico: $lnk_icon"

# The uninstall entry: version, publisher, icon.
version=$(version_of "$msi")
one_entry "$version"
[ "$(cut -d'|' -f3 <<<"$entry")" = '"Quorvane"' ] || fail "the entry's publisher: $entry"
# Apps shows the icon that Windows Installer keeps with the product.
product_icon=$(wine reg query 'HKCU\Software\Microsoft\Installer\Products' /s | tr -d '\r' | awk '
  /^HKEY/ { icon = "" }
  /^    ProductIcon    REG_SZ    / { icon = substr($0, 30) }
  /^    ProductName    REG_SZ    Codavel$/ { print icon }')
[ -n "$product_icon" ] && cmp -s "$icon" "$(winepath -u "$product_icon")" \
  || fail "the product's icon is not codavel.ico: '$product_icon'"

# Open with: a program for the four kinds, the default program of none.
command="\"$windir\\codavel.exe\" \"%1\""
for key in "$classes\\Codavel.Source\\shell\\open\\command" \
  "$classes\\Applications\\codavel.exe\\shell\\open\\command"; do
  [ "$(value "$key")" = "$command" ] || fail "$key is not $command"
done
open_with_missing() { # prints what of the Open with registration is not there
  local ext
  for ext in .bas .cls .frm .txt; do
    wine reg query "$classes\\$ext\\OpenWithProgids" /v Codavel.Source >/dev/null 2>&1 \
      || echo "Codavel is not in $ext's Open with"
    wine reg query "$classes\\Applications\\codavel.exe\\SupportedTypes" /v "$ext" >/dev/null 2>&1 \
      || echo "$ext is not among codavel.exe's supported types"
  done
}
# Once, in a run of the whole suite, a query here missed the .cls value that every other run
# found: the queries are repeated for a while, so that a value seen late passes and one that never
# comes still fails.
for _ in $(seq 1 20); do
  missing=$(open_with_missing)
  [ -z "$missing" ] && break
  sleep 0.5
done
[ -z "$missing" ] || fail "$missing"$'\n'"$(wine reg query "$classes" /s 2>&1 | tr -d '\r' | grep -iE -A3 '\\\.(bas|cls|frm|txt)')"
for ext in .bas .cls .frm .txt; do
  [ -z "$(value "$classes\\$ext" | grep -vxF '(value not set)')" ] || fail "Codavel became $ext's default program"
done

# Started plain: the window opens and Alt+X closes it, writing the settings.
(cd "$dir" && exec wine ./codavel.exe) &
app=$!
until_true 60 find_window "$title" || fail "the installed codavel.exe shows no window"
until_true 10 timeout 5 xdotool windowfocus --sync "$wid" 2>/dev/null || fail "cannot focus the window"
xdotool key --clearmodifiers alt+x
until_true 20 sh -c "! kill -0 $app 2>/dev/null" || fail "Alt+X did not close the window"
app=
[ "$(value "$settings\\Setting" TabSpace)" = 2 ] || fail "no settings written at exit"

# Opened by its registered command with a Shift-JIS .bas in a Japanese-named folder: the view's
# fragment, as the installed codavel-convert.exe gives it, is on the clipboard.
folder="$work/日本語 フォルダ"
mkdir "$folder"
printf "' 日本語の注釈\r\nSub 挨拶()\r\n\tMsgBox \"こんにちは\" ' <注> & 終わり\r\nEnd Sub\r\n" \
  | iconv -t CP932 >"$folder/モジュール1.bas"
file=$(winepath -w "$folder/モジュール1.bas")
printf 'none' | xclip -selection clipboard -i 2>/dev/null
exe=${command#\"}
exe=${exe%%\"*}
[ "${command#\""$exe"\" }" = '"%1"' ] || fail "cannot split $command"
wine "$exe" "$file" &
app=$!
until_true 60 find_window "$title" || fail "codavel.exe FILE shows no window"
converted() { html=$(xclip -selection clipboard -o 2>/dev/null) && [ "$html" != none ]; }
until_true 20 converted || fail "codavel.exe FILE put nothing on the clipboard"
expected=$(wine "$dir/codavel-convert.exe" "$file" | iconv -f CP932 -t UTF-8)
[ "$(tr -d '\r' <<<"$html")" = "$(tr -d '\r' <<<"$expected")" ] \
  || fail "the clipboard differs from codavel-convert.exe's fragment:"$'\n'"$html"$'\n'"$expected"
until_true 10 timeout 5 xdotool windowfocus --sync "$wid" 2>/dev/null || fail "cannot focus the window"
xdotool key --clearmodifiers alt+x
until_true 20 sh -c "! kill -0 $app 2>/dev/null" || fail "Alt+X did not close the window"
app=

# The same file again, a rebuild of the version (another product code), the next version: one
# entry each time. Then this version after the next one is refused.
install "$msi" || fail "installing the same file again failed"
one_entry "$version"
first=$entry
install "$rebuilt" || fail "installing the rebuilt installer failed"
one_entry "$version"
[ "$entry" != "$first" ] || fail "the rebuild did not replace the installed product"
install "$newer" || fail "the upgrade failed"
one_entry "$(version_of "$newer")"
[ -f "$dir/codavel.exe" ] || fail "the upgrade left no codavel.exe"
! install "$msi" || fail "an older version replaced the newer one"
one_entry "$(version_of "$newer")"

# Removed: the files and folders as before the first install; of the keys it added only
# Windows Installer's own empty ones are left; the settings stay.
wine msiexec /x "$(winepath -w "$newer")" /qn </dev/null || fail "msiexec /x failed: $?"
snapshot removed
# Left empty, as on Windows: the user's programs folder (a known folder of the system) and Windows
# Installer's caches.
diff "$work/before.files" "$work/removed.files" | grep '^[<>]' | grep -vxE \
  '> \./users/[^/]+/AppData/(Local/Programs|Roaming/Microsoft/Installer)|> \./windows/Installer' \
  && fail "the files differ from before the install"
for hive in HKCU HKLM; do
  left=$(comm -12 <(comm -13 "$work/before.$hive.keys" "$work/installed.$hive.keys") \
    "$work/removed.$hive.keys" | grep -vE '\\Installer(\\(Features|Products|UpgradeCodes|Components|UserData(\\S-[0-9-]+(\\(Components|Products))?)?))?\]$' || true)
  [ -z "$left" ] || fail "keys of the install left in $hive:"$'\n'"$left"
  # Its names, in values as well: the program, the product and upgrade codes.
  named=$(grep -inE 'codavel|71B060DB6535DA849947D5190DB74D98' "$work/removed.$hive" \
    | grep -vF '[HKEY_CURRENT_USER\Software\Quorvane\Codavel' || true)
  [ -z "$named" ] || fail "$hive still names Codavel:"$'\n'"$named"
done
[ "$(value "$settings\\Setting" TabSpace)" = 2 ] || fail "the settings went with the program"
[ -z "$(entries)" ] || fail "an uninstall entry is left"

echo "msi: installed, opened with a file, reinstalled, rebuilt, upgraded and removed; the settings kept"
