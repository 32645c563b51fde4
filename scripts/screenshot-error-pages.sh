#!/usr/bin/env bash
# Takes the screenshots of the page shown for a failed load, in English and in Japanese
# (docs/error-page-en.png, docs/error-page-ja.png): the program on an Xvfb of its own, an address
# where nothing listens copied with xclip.
#
#   scripts/screenshot-error-pages.sh [build/dev/app/kumoyari]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/dev/app/kumoyari}")
if [ -z "${DISPLAY:-}" ] || [ -z "${KUMOYARI_SHOT_XVFB:-}" ]; then
  KUMOYARI_SHOT_XVFB=1 exec "$root/tests/e2e/with-xvfb.sh" "$0" "$program"
fi

locales=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$locales"
}
trap cleanup EXIT
localedef -c -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" >/dev/null 2>&1 || true
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

shoot() {  # language locale [LOCPATH]
  LOCPATH=${3:-} LC_ALL=$2 LANGUAGE= "$program" &
  local app=$!
  pids+=("$app")
  local window=""
  for _ in $(seq 100); do
    # The window names the process that draws it, below the one started.
    window=$(xdotool search --classname "^kumoyari$" --onlyvisible 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { echo "no window" >&2; exit 1; }
  sleep 2
  printf %s "http://127.0.0.1:$port/" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
  pids+=("$!")
  sleep 4
  import -window "$window" "$root/docs/error-page-$1.png"
  kill "$app"
  wait "$app" || true
}
shoot en C.UTF-8
shoot ja ja_JP.UTF-8 "$locales"
echo "docs/error-page-en.png docs/error-page-ja.png"
