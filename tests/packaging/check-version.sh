#!/usr/bin/env bash
# The Windows version record and the metainfo carry the project's version, and the .rc stays
# UTF-8 with the code page that says so. Usage: check-version.sh <source dir> <version a.b.c.d>
set -euo pipefail
res="$1/resources"
version="$2"
IFS=. read -r major minor patch tweak <<<"$version"
rc="$res/codavel.rc"
failed=0

expect() { # <file> <fixed line fragment> <what it is>
  grep -qF -- "$2" "$1" || { echo "FAIL: $(basename "$1") lacks $3: $2"; failed=1; }
}

expect "$rc" "FILEVERSION $major,$minor,$patch,$tweak" "the numeric file version"
expect "$rc" "PRODUCTVERSION $major,$minor,$patch,$tweak" "the numeric product version"
expect "$rc" "VALUE \"FileVersion\", \"$version\"" "the file version text"
expect "$rc" "VALUE \"ProductVersion\", \"$major.$minor.$patch\"" "the product version text"
expect "$rc" 'BLOCK "041104B0"' "the Japanese string block"
expect "$rc" 'VALUE "Translation", 0x0411, 1200' "the Japanese translation entry"
expect "$rc" 'VALUE "FileDescription", "ソースコード->HTML 変換ソフト"' "the description"
expect "$rc" 'VALUE "ProductName", "Codavel"' "the product name"
expect "$rc" '#pragma code_page(65001)' "the UTF-8 code page"
expect "$rc" 'MAINICON ICON "icons/codavel.ico"' "the icon"
iconv -f UTF-8 -t UTF-8 "$rc" >/dev/null 2>&1 || { echo "FAIL: codavel.rc is not UTF-8"; failed=1; }
[ -f "$res/icons/codavel.ico" ] || { echo "FAIL: icons/codavel.ico is missing"; failed=1; }

expect "$res/io.github.quorvane.Codavel.metainfo.xml" "<release version=\"$major.$minor.$patch\"" \
  "the release"

[ "$failed" = 0 ] && echo "version $version: codavel.rc and the metainfo agree"
exit "$failed"
