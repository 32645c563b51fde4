#!/usr/bin/env bash
# Runs a kumoyari on a virtual X display of its own (Xvfb, a free display number), prints that
# display and the command that copies an address into it, and stops the display when kumoyari
# ends or this script is stopped. Usage: run-headless.sh KUMOYARI [ARGUMENT...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 KUMOYARI [ARGUMENT...]" >&2; exit 2; }
exe=$1
shift

log=$(mktemp)
# Xvfb writes its display number to the pipe once it takes connections, and the pipe closes if
# it dies first.
exec {fd}< <(exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>&1 >"$log" 2>&1)
xvfb=$!
program=""
stop() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  [ -z "$program" ] || wait "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$log"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

if ! read -r -t 300 -u "$fd" display || [ -z "$display" ]; then
  cat "$log" >&2
  echo "run-headless: Xvfb did not start" >&2
  exit 1
fi
exec {fd}<&-

cat <<MESSAGE
No display: kumoyari runs on the virtual X display :$display (Xvfb); nothing of it is visible.
Copy an address into it from another terminal with:
  printf %s 'http://example.com/' | DISPLAY=:$display xclip -selection clipboard
MESSAGE

# Waiting in the background lets a stop signal reach this script while kumoyari runs.
# An invisible display has no accessibility bus: keep GTK and WebKit from looking for one.
DISPLAY=":$display" GDK_BACKEND=x11 WAYLAND_DISPLAY= NO_AT_BRIDGE=1 GTK_A11Y=none "$exe" "$@" &
program=$!
status=0
wait "$program" || status=$?
program=""
exit "$status"
