#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest. Its output goes through a file: a Wine process that
# it starts and that outlives it (explorer.exe /desktop) would otherwise hold CTest's pipe open,
# and CTest would wait for it until the test's timeout.
out=$(mktemp)
# Under load, Wine now and then ends a program before it has started: status 1, no output at all,
# within 0.02 s (seen about once in 2,500 starts on a loaded host). Every test program writes
# before anything else, so such a start is tried again, twice at most, and said so.
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>&1 </dev/null
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ]; then
    break
  fi
  echo "wine-run: $1 ended with status $status before writing anything (start $attempt of 3)" >&2
done
cat "$out"
rm -f "$out"
exit $status
