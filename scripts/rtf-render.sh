#!/usr/bin/env bash
# The --rtf document as a word processor shows it: LibreOffice (headless) turns it into a PDF,
# poppler into rtf.png in the folder given (default build/rtf-render), to look at. Checks that
# the text came through (Japanese, line numbers) and that the fragment's colours are painted:
# the line colour, the keywords', the comments' and the numbers'.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --extras
build=${BUILD_DIR:-build}
out=$(realpath -m "${1:-$build/rtf-render}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j3 --target codavel_convert >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
printf 'Sub 集計()\r\n\t'"'"' 合計を求める {x}\r\n\tDim 合計 As Long '"'"' 結果\r\n\tIf x Then\r\n\t\ty = "文字列"\r\n\tEnd If\r\nEnd Sub\r\n' \
  | "$build/cli/codavel-convert" --vba-syntax --bold --blue --line-numbers --rtf -o "$work/code.rtf"
HOME="$work" timeout 180 soffice --headless --convert-to pdf --outdir "$work" "$work/code.rtf" >/dev/null
pdftoppm -r 150 -png -singlefile "$work/code.pdf" "$out/rtf"
text=$(pdftotext -layout "$work/code.pdf" -)
status=0
for want in '1 Sub 集計()' "' 合計を求める {x}" '"文字列"' '7 End Sub'; do
  grep -qF "$want" <<<"$text" || { echo "rtf-render: no \"$want\" in the PDF's text" >&2; status=1; }
done
colours=$(convert "$out/rtf.png" -format %c histogram:info:-)
for colour in '#000099' '#000080' '#008000' '#999999'; do
  grep -qi "$colour" <<<"$colours" || { echo "rtf-render: nothing painted in $colour" >&2; status=1; }
done
[ $status -eq 0 ] && echo "rtf-render: ok, $out/rtf.png"
exit $status
