#!/usr/bin/env bash
# Installs what building, running and testing kumoyari needs on Debian 12. Skips apt when all
# of it is there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  libgtk-4-dev libwebkitgtk-6.0-dev libxcb1-dev libxcb-xfixes0-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format-19
  xvfb xclip x11-utils xdotool imagemagick python3-xlib
  fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
