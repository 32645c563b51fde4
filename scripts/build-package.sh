#!/usr/bin/env bash
# Builds the Debian package from this tree, as it is (uncommitted edits included), into
# build/package/, and prints the path of the .deb on the last line. The build starts from a
# clean copy of the sources: nothing of the developer's builds goes in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run package >&2

out=build/package
rm -rf "$out"
mkdir -p "$out/src"
tar --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -C "$out/src" -xf -

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
if ! (cd "$out/src" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log" >&2
  echo "build-package: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
fi
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb="$out/kumoyari_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb"
[ -f "$deb" ] || { echo "build-package: no $deb" >&2; exit 1; }
echo "$(pwd)/$deb"
