# The Wine runs' virtual X display, its clean-up, and the polling they share. Sourced by a run
# that has set `work` (its temporary folder) and `fail`; `app` is the process to end at exit.

# Xvfb picks a free number and tells it.
start_display() {
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  app=
  trap stop_display EXIT
  read -r -t 20 -u "$fd" number || fail "Xvfb did not start"
  export DISPLAY=:$number
}

stop_display() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}

# Polls a command until it succeeds, for at most $1 seconds.
until_true() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 4))); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

# Sets wid to the visible window titled exactly $1.
find_window() { wid=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
