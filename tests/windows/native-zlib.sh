#!/usr/bin/env bash
# Makes Wine load the zlib1.dll that ships beside each named program (or that WINEPATH finds for
# a test) instead of Wine's builtin one of the same name, as Windows would. A key per program:
# Wine's own programs need its builtin zlib1, and with WINEDLLOVERRIDES=zlib1=n user32 and the
# desktop cannot load.
# Usage: tests/windows/native-zlib.sh PROGRAM.exe...     (WINEPREFIX set)
set -euo pipefail
reg=$(mktemp --suffix=.reg)
trap 'rm -f "$reg"' EXIT
{
  printf 'REGEDIT4\r\n'
  for program in "$@"; do
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\DllOverrides]\r\n' \
      "$(basename "$program")"
    printf '"zlib1"="native"\r\n'
  done
} >"$reg"
wine regedit /S "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1
