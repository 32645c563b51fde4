#!/usr/bin/env bash
# Builds kumoyari and starts it. Without a display it starts it on a virtual one and says how to
# copy an address into it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  scripts/install-deps.sh run headless
else
  scripts/install-deps.sh run
fi
cmake --preset app >/dev/null
cmake --build --preset app
exe=build/app/app/kumoyari

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec scripts/run-headless.sh "$exe" "$@"
fi
exec "$exe" "$@"
