#!/usr/bin/env bash
# Builds kumoyari and runs every test: unit tests (scripted backend), end-to-end tests (the real
# program and backend, each on an Xvfb of its own), the fuzz corpora, the program and the Wayland
# clipboard inside headless sway, KWin and mutter, then the program and most tests again under
# the address and undefined-behaviour sanitizers, the Debian package: built, checked with
# lintian, installed and run, and last all of that again in a fresh chroot of Debian 13
# (scripts/test-release.sh). Every stage runs even when one before it failed; the end lists each
# stage's result, and the exit status is non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test || exit
jobs=$(nproc)

results=()
digests=()
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# stage NAME COMMAND...: runs one stage and records how it went, with the names of the tests
# that failed in it: CI may keep only the end of what the run printed.
stage() {
  local name=$1 start=$SECONDS tests
  shift
  echo "=== $name"
  if "$@" 2>&1 | tee "$log"; then
    results+=("passed  $name ($((SECONDS - start)) s)")
  else
    tests=$(sed -n '/The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \(.*)\).*/\1/p' "$log" |
      paste -sd, - | sed 's/,/, /g')
    results+=("FAILED  $name ($((SECONDS - start)) s)${tests:+: $tests}")
    digests+=("$name" "$(digest "$log")")
    failed=1
  fi
}
# digest LOG: the lines that say why tests failed (unittest's FAIL/ERROR heads and the exception
# each ended in, GoogleTest's failures, sanitizer summaries), at most 30.
digest() {
  grep -a -E -A3 '^(FAIL|ERROR): |^[A-Za-z.]*(Error|Exception): |: Failure$|^SUMMARY: [A-Za-z]*Sanitizer' "$1" |
    grep -a -v -E '^(--|-{20,}|Traceback)' | cut -c1-240 | head -n 30
}
preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs" &&
    ctest --preset "$1" -j "$jobs" "${@:2}"
}

# The release chroots leave out the five minutes of closes under load: the host runs them.
stage "dev: build, unit, end-to-end and fuzz corpus tests" preset dev \
  -LE "^(wayland${KUMOYARI_RELEASE_CHROOT:+|load})\$"
# One headless compositor at a time (sway, KWin, mutter): each brings XWayland and a web engine.
# Six tests of at most 300 s each, so a compositor that hangs cannot hold the run.
stage "dev: the program and clipboard in Wayland compositors" ctest --preset dev -L wayland --timeout 300
# A sanitizer's report goes to a file (the preset's *SAN_OPTIONS), so one from a program a test
# script started fails the stage too, whatever the script made of the program's end.
asan() {
  local reports=build/asan/sanitizer-reports status
  rm -rf "$reports" && mkdir -p "$reports"
  preset asan
  status=$?
  local found=() file
  for file in "$reports"/*; do
    [ -e "$file" ] || continue
    # LeakSanitizer notes a thread that ended while it stopped the world, and then counts that
    # thread's whole stack as reachable: that line alone reports nothing.
    grep -q -v -x -E '(==[0-9]+==Unable to get registers from thread [0-9]+\.)?' "$file" &&
      found+=("$file")
  done
  if [ ${#found[@]} -gt 0 ]; then
    echo "Sanitizer reports:"
    tail -n +1 "${found[@]}"
    return 1
  fi
  return "$status"
}
stage "asan: the program, its unit, end-to-end and sway clipboard tests under the sanitizers" asan
stage "package: build, lintian, install and run the Debian package" scripts/test-package.sh
# Inside that chroot the command runs once, not again in a chroot of its own.
if [ -z "${KUMOYARI_RELEASE_CHROOT:-}" ]; then
  stage "trixie: every stage above in a fresh Debian 13 chroot" scripts/test-release.sh trixie
fi

# Why each failed stage failed, then every stage's result: the end of the run is what CI keeps.
for ((i = 0; i < ${#digests[@]}; i += 2)); do
  printf '\nWhy "%s" failed:\n%s\n' "${digests[i]}" "${digests[i + 1]:-(no failure lines found)}"
done
echo
printf '%s\n' "${results[@]}"
exit "$failed"
