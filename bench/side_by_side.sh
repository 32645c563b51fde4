#!/usr/bin/env bash
# kumoyari side by side with surf, on one Xvfb with a local web server; prints the figures and
# the ratios. Installs surf if it is missing and builds the release preset first.
#
#   bench/side_by_side.sh [--rounds N] [--copies N] [--cold]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

if ! command -v surf >/dev/null; then
  echo "Installing surf"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends surf </dev/null
fi

cd "$root"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset release && cmake --build --preset release --target kumoyari kumoyari_bench_floor; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "side_by_side: the release build failed" >&2
  exit 1
fi
# The script reads the windows through python-xlib: the first python3 on the PATH that has it.
python=""
for candidate in $(type -ap python3) /usr/bin/python3; do
  if "$candidate" -c "import Xlib" 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "side_by_side: no python3 with python-xlib (python3-xlib)" >&2; exit 1; }
tests/e2e/with-xvfb.sh "$python" "$here/side_by_side.py" build/release/app/kumoyari "$@"
