#!/usr/bin/env bash
# codavel-convert.exe under Wine against the Linux build: the same bytes on standard output, the
# same exit status and messages, for random inputs under every option set, read from a file and
# from a pipe, written with -o into a folder with a Japanese name and into a closed pipe, and for
# the real Office files of ../shared/data/office through the zlib1.dll beside the .exe.
# Usage: tests/windows/cli-compare.sh LINUX_TOOL WINDOWS_TOOL.exe   (WINEPREFIX set, wineserver up)
set -euo pipefail
for tool in "$1" "$2"; do
  [ -f "$tool" ] || { echo "cli-compare: no $tool; build it first" >&2; exit 1; }
done
linux=$(readlink -f "$1")
windows=$(readlink -f "$2")
office=$(readlink -f "$(dirname "$0")/../../..")/shared/data/office
bash "$(dirname "$0")/native-zlib.sh" "$windows"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/テスト"

# Thirty-two symbols, weighted towards what the converter treats specially (line breaks, tabs,
# quotes, markup, Shift-JIS lead bytes, NUL, 0x1A, which ends text-mode input on Windows).
symbols='\r\n\t  '"''"'"<>&abZ()_\202\240\377\000\032\205\201xy1\r\n\r\t'
map=$symbols$symbols$symbols$symbols$symbols$symbols$symbols$symbols
random_input() { head -c "$1" /dev/urandom | tr '\000-\377' "$map"; }

option_sets=(
  ""
  "--bold"
  "--blue"
  "--bold --blue --tab-space 4"
  "--span code-comment"
  "--span ''"
  "--tab-space 0"
  "--tab-space -3"
  "--tab-space abc"
  "--raw"
  "--raw --span c --bold --tab-space 8"
  "--tab-space"
  "--no-such-option"
)

failures=0 runs=0
check() { # name, then the two command lines' outputs are compared
  local name=$1
  runs=$((runs + 1))
  if ! cmp -s "$work/l.out" "$work/w.out" || ! cmp -s "$work/l.err" "$work/w.err" \
    || [ "$(cat "$work/l.rc")" != "$(cat "$work/w.rc")" ]; then
    failures=$((failures + 1))
    echo "cli-compare: differs: $name (exit $(cat "$work/l.rc") vs $(cat "$work/w.rc"))" >&2
    diff <(od -c "$work/l.out" | head -20) <(od -c "$work/w.out" | head -20) >&2 || true
    diff "$work/l.err" "$work/w.err" >&2 || true
  fi
}
run_both() { # "options", input mode (file|pipe|output)
  local opts=$1 mode=$2 input=$3
  local -a args
  eval "args=($opts)"
  (cd "$work" && case $mode in
    file) "$linux" "${args[@]}" "テスト/in.bas" ;;
    pipe) cat "$input" | "$linux" "${args[@]}" ;;
    output) "$linux" "${args[@]}" -o "テスト/out.html" "テスト/in.bas" && cat "テスト/out.html" ;;
    office) "$linux" "${args[@]}" "$input" ;;
  esac >"$work/l.out" 2>"$work/l.err"; echo $? >"$work/l.rc") || true
  rm -f "$work/テスト/out.html"
  (cd "$work" && case $mode in
    file) wine "$windows" "${args[@]}" "テスト/in.bas" ;;
    pipe) cat "$input" | wine "$windows" "${args[@]}" ;;
    output) wine "$windows" "${args[@]}" -o "テスト/out.html" "テスト/in.bas" && cat "テスト/out.html" ;;
    office) wine "$windows" "${args[@]}" "$input" ;;
  esac >"$work/w.out" 2>"$work/w.err"; echo $? >"$work/w.rc") || true
  rm -f "$work/テスト/out.html"
  check "[$opts] $mode, $(cd "$work" && stat -c %s "$input") bytes"
}

# Every option set on one input that crosses the tool's 64 KiB read size.
random_input 150000 >"$work/テスト/in.bas"
for opts in "${option_sets[@]}"; do
  run_both "$opts" file "$work/テスト/in.bas"
done
# Random inputs and sizes, each under a random option set and way in and out.
modes=(file pipe output)
for i in $(seq 1 24); do
  size=$((RANDOM * 8 % 300000))
  [ "$i" -eq 1 ] && size=0
  random_input "$size" >"$work/テスト/in.bas"
  run_both "${option_sets[RANDOM % 11]}" "${modes[i % 3]}" "$work/テスト/in.bas"
done
# -o replaces a file already there and leaves nothing else behind.
printf 'old' >"$work/テスト/keep.html"
printf "Sub A()\r\n' x\r\n" >"$work/テスト/in.bas"
(cd "$work" && wine "$windows" -o テスト/keep.html テスト/in.bas)
runs=$((runs + 1))
if [ "$(cat "$work/テスト/keep.html")" != "$("$linux" "$work/テスト/in.bas")" ] \
  || [ "$(ls -A "$work/テスト" | sort | tr '\n' ' ')" != "in.bas keep.html " ]; then
  echo "cli-compare: -o did not replace テスト/keep.html cleanly: $(ls -A "$work/テスト")" >&2
  failures=$((failures + 1))
fi


# A reader that closes the pipe early: the same message ("Broken pipe") and exit status.
random_input 150000 >"$work/テスト/in.bas"
closed_pipe() { # side (l or w), then the command
  local side=$1 rc=0
  shift
  (cd "$work" && "$@" テスト/in.bas 2>"$side.err" | head -c 1 >/dev/null) || rc=${PIPESTATUS[0]}
  echo "$rc" >"$work/$side.rc"
}
closed_pipe l "$linux"
closed_pipe w wine "$windows"
: >"$work/l.out" >"$work/w.out"
check "standard output closed by its reader"

# The help names Windows' temporary folder and a pipe that Windows has; the rest is the same.
"$linux" --help | sed 's|\$TMPDIR (or /tmp)|%TMP% (or %TEMP%)|; s|xclip -o|type Module1.bas|' >"$work/l.out"
wine "$windows" --help >"$work/w.out"
: >"$work/l.err" >"$work/w.err"
echo 0 >"$work/l.rc"
echo 0 >"$work/w.rc"
check "--help"

# The Office files: the zlib1.dll that ships inflates their parts, not Wine's own.
loaded=$(WINEDEBUG=+loaddll wine "$windows" --version 2>&1 >/dev/null | grep -i 'zlib1\.dll' || true)
runs=$((runs + 1))
if ! grep -F "$(basename "$(dirname "$windows")")\\\\zlib1.dll" <<<"$loaded" | grep -q ': native$'; then
  echo "cli-compare: not the zlib1.dll beside the .exe: $loaded" >&2
  failures=$((failures + 1))
fi
books=0
if [ -d "$office" ]; then
  while IFS= read -r -d '' book; do
    books=$((books + 1))
    name=テスト/book$books.${book##*.}
    cp "$book" "$work/$name"
    for opts in "--list" "--all" "--all --page --vba-syntax --span c"; do
      run_both "$opts" office "$name"
    done
  done < <(find "$office" -type f \( -iname '*.xl[sa]*' -o -iname '*.do[ct]*' -o -iname '*.pp[ta]*' \
    -o -iname '*.bin' \) -print0)
fi
[ "$books" -gt 0 ] || echo "cli-compare: no Office files at $office; those comparisons left out" >&2

echo "cli-compare: $runs comparisons ($books Office files), $failures differing"
[ "$failures" -eq 0 ]
