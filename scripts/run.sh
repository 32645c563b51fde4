#!/usr/bin/env bash
# Builds kumoyari and starts it. Without a display it starts it on a virtual one and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kumoyari
exe=build/release/app/kumoyari

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: kumoyari runs on a virtual X display (Xvfb); nothing will be visible."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" "$@"
fi
exec "$exe" "$@"
