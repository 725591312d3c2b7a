#!/usr/bin/env bash
# Renders codavel.svg into the committed PNGs and the Windows .ico; run after editing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
read -ra png < <(sed -n "s/^png: //p" sizes.txt)
read -ra ico < <(sed -n "s/^ico: //p" sizes.txt)
for s in "${png[@]}"; do
  rsvg-convert -w "$s" -h "$s" codavel.svg -o "codavel-$s.png"
done
# Windows lists 256 px images stored as PNG; the smaller ones are kept as bitmaps.
args=()
for s in "${ico[@]}"; do
  if [ "$s" -ge 256 ]; then args+=(-r "codavel-$s.png"); else args+=("codavel-$s.png"); fi
done
icotool -c -o codavel.ico "${args[@]}"
