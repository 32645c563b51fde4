#!/usr/bin/env bash
# Start-up of a window with the web view until the start page has loaded, and peak memory (VmHWM)
# of the program and of WebKit's processes. Each run gets a fresh X server and fresh XDG folders,
# so every run is a first start. Prints each run and the median of each figure.
#
#   bench/startup/run.sh <build dir> [runs]      (build the target kumoyari_bench_startup first)
set -euo pipefail
build=${1:?usage: run.sh <build dir> [runs]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
program=$(find "$build" -name kumoyari_bench_startup -type f -perm -u+x | head -1)
[ -n "$program" ] || { echo "run.sh: build kumoyari_bench_startup in $build first" >&2; exit 1; }

all=$(mktemp)
trap 'rm -f "$all"' EXIT
for run in $(seq 1 "$runs"); do
  if ! out=$("$here/../../tests/e2e/with-xvfb.sh" "$program" 2>/dev/null); then
    echo "$run failed" >&2
    continue
  fi
  sed "s/^/$run /" <<<"$out" | tee -a "$all"
done
echo "median of $runs runs:"
awk '{ print $2, $3 }' "$all" | sort -k1,1 -k2,2n | awk '
  { values[$1] = values[$1] " " $2; count[$1]++ }
  END {
    for (name in values) {
      n = split(substr(values[name], 2), v, " ")
      printf "  %-32s %s\n", name, (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
  }' | sort
