#!/usr/bin/env bash
# Renders codavel.svg into the committed PNGs and the Windows .ico; run after editing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for s in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$s" -h "$s" codavel.svg -o "codavel-$s.png"
done
# Windows lists 256 px images stored as PNG; the smaller ones are kept as bitmaps.
icotool -c -o codavel.ico codavel-16.png codavel-24.png codavel-32.png codavel-48.png \
  codavel-64.png codavel-128.png -r codavel-256.png
