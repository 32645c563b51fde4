#!/usr/bin/env bash
# Installs what kumoyari needs on Debian 12, 13 or testing, by group; skips apt when all of it is
# there already. Only names every one of those releases has: no version-pinned tools.
#   run       building and running the program (scripts/run.sh)
#   headless  running it with no display: a virtual X server and a clipboard tool to copy into it
#   package   building the Debian package
#   test      everything the tests use (scripts/test.sh); includes all of the above
#   release   making a chroot of another release (scripts/test-release.sh)
#   fuzz      the libFuzzer targets (the fuzz preset; the dev build replays their corpora with GCC)
#   format    clang-format 19, which formatted the tree (Debian 13's clang-format; on 12 it is
#             clang-format-19, its clang-format being 14)
# With no group: test.
set -euo pipefail

run=(
  build-essential cmake ninja-build pkg-config python3
  libgtk-4-dev libwebkitgtk-6.0-dev libepoxy-dev libxcb1-dev libxcb-xfixes0-dev libx11-dev libxfixes-dev libicu-dev
  libwayland-dev gettext
  fonts-noto-cjk
)
headless=(xvfb xclip)
package=(debhelper dpkg-dev)
release=(mmdebstrap git)
fuzz=(clang)
format=(clang-format)
[ "$(. /etc/os-release && echo "${VERSION_ID:-}")" != 12 ] || format=(clang-format-19)
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  x11-utils xdotool imagemagick python3-xlib python3-pyqt5 python3-gi gir1.2-gtk-3.0
  desktop-file-utils appstream groff-base lintian
  sway kwin-wayland mutter xwayland wl-clipboard wtype wayland-utils x11-xserver-utils dbus
  locales openssl
  python3-gi gir1.2-atspi-2.0 at-spi2-core
  ibus ibus-gtk4 ibus-anthy fcitx5 fcitx5-frontend-gtk4 fcitx5-anthy
)

packages=()
for group in "${@:-test}"; do
  case "$group" in
    run) packages+=("${run[@]}") ;;
    headless) packages+=("${headless[@]}") ;;
    package) packages+=("${package[@]}") ;;
    test) packages+=("${run[@]}" "${headless[@]}" "${package[@]}" "${test[@]}") ;;
    release) packages+=("${release[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    format) packages+=("${format[@]}") ;;
    *) echo "install-deps: unknown group '$group' (run, headless, package, test, release, fuzz, format)" >&2; exit 2 ;;
  esac
done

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
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
