#!/usr/bin/env bash
# The committed PNGs and the .ico are the SVG's current rendering, so an edited drawing cannot
# ship with stale images. Usage: check-icons.sh <source dir>
set -euo pipefail
icons="$1/resources/icons"
read -ra sizes < <(sed -n "s/^png: //p" "$icons/sizes.txt")
read -ra ico_sizes < <(sed -n "s/^ico: //p" "$icons/sizes.txt")
[ ${#sizes[@]} -gt 0 ] && [ ${#ico_sizes[@]} -gt 0 ] || { echo "FAIL: $icons/sizes.txt lists no sizes"; exit 1; }

for tool in rsvg-convert compare icotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# Differing pixels beyond a small colour tolerance, as ImageMagick counts them.
differ() {
  local n
  n=$(compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1) || true
  [ "$n" != 0 ]
}

for s in "${sizes[@]}"; do
  rsvg-convert -w "$s" -h "$s" "$icons/codavel.svg" -o "$tmp/$s.png"
  if differ "$tmp/$s.png" "$icons/codavel-$s.png"; then
    echo "FAIL: codavel-$s.png is not the SVG's rendering at $s px (run resources/icons/render.sh)"
    failed=1
  fi
done

listed=$(icotool -l "$icons/codavel.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | xargs)
if [ "$listed" != "${ico_sizes[*]}" ]; then
  echo "FAIL: codavel.ico holds sizes '$listed', expected '${ico_sizes[*]}'"
  failed=1
fi
icotool -x -o "$tmp" "$icons/codavel.ico"
for s in "${ico_sizes[@]}"; do
  extracted=$(ls "$tmp"/codavel_*_"${s}x${s}x32.png")
  if differ "$extracted" "$icons/codavel-$s.png"; then
    echo "FAIL: the $s px image in codavel.ico is not codavel-$s.png"
    failed=1
  fi
done

[ "$failed" = 0 ] && echo "icons: ${#sizes[@]} PNGs and the .ico match codavel.svg"
exit "$failed"
