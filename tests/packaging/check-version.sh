#!/usr/bin/env bash
# The Windows version record and the metainfo, as the build writes them, carry the project's
# version, and the .rc files stay UTF-8 with the code page that says so.
# Usage: check-version.sh <source dir> <build dir> <version a.b.c.d>
set -euo pipefail
res="$1/resources"
generated="$2/generated"
version="$3"
IFS=. read -r major minor patch tweak <<<"$version"
record="$generated/version.rc"
failed=0

expect() { # <file> <fixed line fragment> <what it is>
  grep -qF -- "$2" "$1" || { echo "FAIL: $(basename "$1") lacks $3: $2"; failed=1; }
}

expect "$record" "FILEVERSION $major,$minor,$patch,$tweak" "the numeric file version"
expect "$record" "PRODUCTVERSION $major,$minor,$patch,$tweak" "the numeric product version"
expect "$record" "VALUE \"FileVersion\", \"$version\"" "the file version text"
expect "$record" "VALUE \"ProductVersion\", \"$major.$minor.$patch\"" "the product version text"
expect "$record" 'BLOCK "041104B0"' "the Japanese string block"
expect "$record" 'VALUE "Translation", 0x0411, 1200' "the Japanese translation entry"
expect "$record" 'VALUE "ProductName", "Codavel"' "the product name"
expect "$res/codavel.rc" '#define CODAVEL_DESCRIPTION "ソースコード->HTML 変換ソフト"' "the description"
for rc in "$res/codavel.rc" "$res/codavel-convert.rc"; do
  expect "$rc" '#pragma code_page(65001)' "the UTF-8 code page"
  expect "$rc" 'MAINICON ICON "icons/codavel.ico"' "the icon"
  expect "$rc" '#include "version.rc"' "the version record"
  iconv -f UTF-8 -t UTF-8 "$rc" >/dev/null 2>&1 || { echo "FAIL: $(basename "$rc") is not UTF-8"; failed=1; }
done
[ -f "$res/icons/codavel.ico" ] || { echo "FAIL: icons/codavel.ico is missing"; failed=1; }

expect "$generated/io.github.quorvane.Codavel.metainfo.xml" "<release version=\"$major.$minor.$patch\"" \
  "the release"

[ "$failed" = 0 ] && echo "version $version: the version record and the metainfo agree"
exit "$failed"
