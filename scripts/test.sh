#!/usr/bin/env bash
# Builds kumoyari and runs every test: unit tests (scripted backend), end-to-end tests (the real
# program and backend, each on an Xvfb of its own), the fuzz corpora, then the unit tests again
# under the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
