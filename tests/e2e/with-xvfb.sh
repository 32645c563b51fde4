#!/usr/bin/env bash
# Runs a command on a fresh Xvfb of its own (a free display number), with GDK on X11, and
# temporary XDG folders so nothing of the user's is read or written.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
# Xvfb writes its display number to the pipe once it takes connections, and the pipe closes if
# it dies first: the read below waits as long as a loaded machine needs, and no longer.
exec {fd}< <(exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>&1 >"$work/xvfb.log" 2>&1)
xvfb=$!
# WebKit's web process may still be writing its shader cache under $work as the command ends.
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true; }
trap cleanup EXIT

# The bound only guards against a server that hangs before it listens.
if ! read -r -t 300 -u "$fd" display || [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
exec {fd}<&-

# No accessibility or session bus on a bare test server: keep GTK from looking for them.
export DISPLAY=":$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
# The tests' and benches' shared Python support.
export PYTHONPATH="$(cd "$(dirname "$0")/../support" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$@"
