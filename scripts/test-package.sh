#!/usr/bin/env bash
# Builds the Debian package and checks it as a packager and a user would: lintian (no errors),
# the desktop file and AppStream validators over its files, a stripped program; then installs it
# on this machine with apt, has man show its English and Japanese pages, and runs the installed
# program on an Xvfb of its own, where it follows a copied address and keeps a cookie from one run
# to the next. A package this stage installed is removed again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

deb=$(scripts/build-package.sh | tail -n 1)
changes="${deb%.deb}.changes"
echo "Built $deb"

lintian --fail-on error "$changes"

work=$(mktemp -d)
installed_before=$(dpkg-query -W -f='${Status}' kumoyari 2>/dev/null | grep -c "ok installed" || true)
cleanup() {
  rm -rf "$work"
  if [ "$installed_before" -eq 0 ]; then
    $sudo apt-get -o DPkg::Lock::Timeout=600 purge -y -qq kumoyari </dev/null >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$work/root"
root="$work/root"
desktop=$(find "$root/usr/share/applications" -name '*.desktop')
metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml')
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"
appstreamcli validate-tree --no-net "$root"
# The icon the desktop file names is installed under that name.
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16x16 32x32 48x48 256x256 scalable; do
  compgen -G "$root/usr/share/icons/hicolor/$size/apps/$icon.*" >/dev/null \
    || { echo "test-package: no $size icon named $icon" >&2; exit 1; }
done
for program in /usr/bin/kumoyari /usr/libexec/kumoyari/kumoyari; do
  [ -x "$root$program" ] || { echo "test-package: $program is not in the package" >&2; exit 1; }
  if readelf -S "$root$program" | grep -qE '\.symtab|\.debug_'; then
    echo "test-package: $program is not stripped" >&2
    exit 1
  fi
done

$sudo apt-get -o DPkg::Lock::Timeout=600 install --reinstall -y -qq "$deb" </dev/null
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$(kumoyari --version | head -n 1)" = "kumoyari $version" ] \
  || { echo "test-package: kumoyari --version does not say $version" >&2; exit 1; }
# man shows the English page, and the Japanese one under a Japanese locale: one compiled here for
# this check alone, since a machine may have none. Each renders without a warning.
mkdir "$work/locale"
localedef -c --no-warnings=ascii -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8"
man_shows() { # LOCALE PAGE HEADING
  local found
  found=$(LOCPATH="$work/locale" LC_ALL=$1 man -w kumoyari)
  [ "$found" = "$2" ] || { echo "test-package: man finds $found under $1, not $2" >&2; return 1; }
  LOCPATH="$work/locale" LC_ALL=$1 MANWIDTH=80 man --warnings=w kumoyari >"$work/man.txt" 2>"$work/man.err"
  [ ! -s "$work/man.err" ] || { echo "test-package: man under $1 warns:" >&2; cat "$work/man.err" >&2; return 1; }
  grep -q "$3" "$work/man.txt" || { echo "test-package: man under $1 does not show '$3'" >&2; return 1; }
}
man_shows C.UTF-8 /usr/share/man/man1/kumoyari.1.gz "EXIT STATUS"
man_shows ja_JP.UTF-8 /usr/share/man/ja/man1/kumoyari.1.gz "終了ステータス"

# The program test reads the windows through python-xlib: the first python3 on the PATH with it.
python=""
for candidate in $(type -ap python3); do
  if "$candidate" -c "import Xlib" 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "test-package: no python3 with python3-xlib" >&2; exit 1; }
KUMOYARI_EXE=/usr/bin/kumoyari tests/e2e/with-xvfb.sh "$python" \
  tests/e2e/program/program_test.py \
  ProgramTest.test_follows_copied_addresses_once_each ProgramTest.test_cookies_outlive_the_run
echo "test-package: the package builds, passes lintian and its validators, installs and runs"
