#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that every file lands at its standard
# place, that the desktop entry and metainfo validate and point at what is installed, and that
# the installed command-line tool and its man page carry the version.
# Usage: install-test.sh <build dir> <version> <icon sizes file>
set -euo pipefail
build="$1"
version="$2"
read -ra icon_sizes < <(sed -n "s/^png: //p" "$3")
[ ${#icon_sizes[@]} -gt 0 ] || { echo "FAIL: $3 lists no icon sizes"; exit 1; }
id=io.github.quorvane.Codavel

for tool in desktop-file-validate appstreamcli file gzip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/usr"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" \
  || { cat "$tmp/install.log"; echo "FAIL: cmake --install"; exit 1; }

failed=0
fail() { echo "FAIL: $*"; failed=1; }

files=(
  bin/codavel bin/codavel-convert
  "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" "share/mime/packages/$id.xml"
  share/icons/hicolor/scalable/apps/codavel.svg
  share/man/man1/codavel-convert.1.gz
)
for s in "${icon_sizes[@]}"; do
  png="share/icons/hicolor/${s}x${s}/apps/codavel.png"
  files+=("$png")
  [ -f "$prefix/$png" ] && ! file -b "$prefix/$png" | grep -q "PNG image data, $s x $s," &&
    fail "$png is not a $s px PNG: $(file -b "$prefix/$png")"
done
for f in "${files[@]}"; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
for f in bin/codavel bin/codavel-convert; do
  [ -f "$prefix/$f" ] && { [ -x "$prefix/$f" ] || fail "$f is not executable"; }
done

desktop="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  # The entry must start a program and show an icon that this install provides.
  exe=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -n "$exe" ] && [ -x "$prefix/bin/$exe" ] || fail "Exec=$exe is not an installed program"
  # Opened with a file, the program gets its path; offered for VB source and text.
  grep -qx 'Exec=codavel %f' "$desktop" || fail "the desktop entry passes no file: $(grep ^Exec "$desktop")"
  grep -qx 'MimeType=text/x-vb;text/plain;' "$desktop" || fail "the desktop entry's MimeType"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "Icon=$icon is not installed"
fi
mime="$prefix/share/mime"
if [ -f "$mime/packages/$id.xml" ] && command -v update-mime-database >/dev/null; then
  update-mime-database "$mime" || fail "update-mime-database"
  for glob in '*.bas' '*.frm'; do
    grep -qxF "50:text/x-vb:$glob" "$mime/globs2" || fail "$glob is not text/x-vb: $(cat "$mime/globs2")"
  done
fi
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  # The tree check also finds the desktop entry that the metainfo launches.
  appstreamcli validate-tree --no-net "$tmp" || fail "appstreamcli validate-tree"
fi

if [ -x "$prefix/bin/codavel-convert" ]; then
  shown=$("$prefix/bin/codavel-convert" --version | head -n 1) || fail "codavel-convert --version"
  [ "$shown" = "codavel-convert $version" ] || fail "--version shows '$shown'"
fi
man="$prefix/share/man/man1/codavel-convert.1.gz"
if [ -f "$man" ]; then
  gzip -t "$man" || fail "the man page is not valid gzip"
  gzip -dc "$man" | grep -q '^\.TH CODAVEL-CONVERT "1"' || fail "the man page has no .TH header"
  gzip -dc "$man" | grep -qF "$version" || fail "the man page does not name version $version"
fi

[ "$failed" = 0 ] && echo "install: ${#files[@]} files in place, desktop entry and metainfo valid"
exit "$failed"
