#!/usr/bin/env bash
# Runs a command on a fresh Xvfb of its own (a free display number), with GDK on X11, and
# temporary XDG folders so nothing of the user's is read or written.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
# WebKit's web process may still be writing its shader cache under $work as the command ends.
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true; }
trap cleanup EXIT

display=""
for _ in $(seq 1 100); do
  if read -r -t 0.1 -u "$fd" display && [ -n "$display" ]; then break; fi
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
done
[ -n "$display" ] || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }

# No accessibility or session bus on a bare test server: keep GTK from looking for them.
export DISPLAY=":$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$@"
