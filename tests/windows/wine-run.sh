#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest. Its output goes through a file: a Wine process that
# it starts and that outlives it (explorer.exe /desktop) would otherwise hold CTest's pipe open,
# and CTest would wait for it until the test's timeout.
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit $status
