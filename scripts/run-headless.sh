#!/usr/bin/env bash
# Runs a kumoyari on a virtual X display of its own (Xvfb, a free display number), prints that
# display and the command that copies an address into it, and stops the display when kumoyari
# ends or this script is stopped. Usage: run-headless.sh KUMOYARI [ARGUMENT...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 KUMOYARI [ARGUMENT...]" >&2; exit 2; }
exe=$1
shift

log=$(mktemp)
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 &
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

display=""
for _ in $(seq 1 120); do
  if read -r -t 1 -u "$fd" display && [ -n "$display" ]; then break; fi
  kill -0 "$xvfb" 2>/dev/null || break
done
[ -n "$display" ] || { cat "$log" >&2; echo "run-headless: Xvfb did not start" >&2; exit 1; }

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
