#!/usr/bin/env bash
# Runs a command on a fresh Xvfb of its own (a free display number), with GDK on X11, a session
# bus of its own as a desktop gives one (GTK finds the accessibility bus through it), and
# temporary XDG folders so nothing of the user's is read or written.
set -euo pipefail
for tool in Xvfb dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "with-xvfb: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
# Xvfb writes its display number to the pipe once it takes connections, and the pipe closes if
# it dies first: the read below waits as long as a loaded machine needs, and no longer.
exec {fd}< <(exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>&1 >"$work/xvfb.log" 2>&1)
xvfb=$!
bus=""
# What the bus started (the accessibility bus and its registry) by process id, deepest first.
below() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do below "$child"; echo "$child"; done
}
cleanup() {
  if [ -n "$bus" ]; then
    kill $(below "$bus") "$bus" 2>/dev/null || true
    wait "$bus" 2>/dev/null || true
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  # WebKit's web process may still be writing its shader cache under $work as the command ends.
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# The bound only guards against a server that hangs before it listens.
if ! read -r -t 300 -u "$fd" display || [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
exec {fd}<&-

export DISPLAY=":$display" GDK_BACKEND=x11
unset WAYLAND_DISPLAY NO_AT_BRIDGE GTK_A11Y AT_SPI_BUS_ADDRESS
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# After the exports: what the bus starts (the accessibility bus) gets its environment.
exec {fd}< <(exec dbus-daemon --session --nofork --nopidfile --print-address=3 \
  3>&1 >"$work/bus.log" 2>&1)
bus=$!
if ! read -r -t 300 -u "$fd" DBUS_SESSION_BUS_ADDRESS || [ -z "$DBUS_SESSION_BUS_ADDRESS" ]; then
  echo "with-xvfb: the session bus did not start" >&2
  cat "$work/bus.log" >&2
  exit 1
fi
exec {fd}<&-
export DBUS_SESSION_BUS_ADDRESS

# The tests' and benches' shared Python support.
export PYTHONPATH="$(cd "$(dirname "$0")/../support" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
"$@"
