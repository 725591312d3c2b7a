#!/usr/bin/env bash
# Fails, naming them, when tracked C++ files differ from what .clang-format makes of them.
# Usage: scripts/check-format.sh; the fix is clang-format -i on the files it names.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || {
  echo "check-format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
}
files=()
while IFS= read -r -d '' f; do
  # A file deleted in the work tree but not yet in the index is no longer there to check.
  [ -f "$f" ] && files+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "check-format: git lists no C++ files here" >&2; exit 1; }

unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} of ${#files[@]} files do not match .clang-format" \
    "($(clang-format --version | sed 's/.*version \([0-9.]*\).*/clang-format \1/')):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "fix with: clang-format -i FILE..." >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
