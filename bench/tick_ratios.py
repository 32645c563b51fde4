#!/usr/bin/env python3
"""Runs the tick benchmark and prints each tick's CPU time against a plain copy of the same text,
with the targets: an unchanged clipboard under 1 us a tick at every size; a new 16 MiB text within
4x a copy for ASCII and 40x for Japanese text under code page 932.

    bench/tick_ratios.py [build/release/bench/kumoyari_bench_tick] [benchmark options]

On a busy machine, --benchmark_repetitions=5 gives medians.
"""
import json
import subprocess
import sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/kumoyari_bench_tick"
out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.2"] + sys.argv[2:],
                     check=True, capture_output=True, text=True).stdout
results = json.loads(out)["benchmarks"]
errors = [r["name"] for r in results if "error_occurred" in r]
runs = [r for r in results if "error_occurred" not in r]
# With --benchmark_repetitions, the medians.
if any(r.get("run_type") == "aggregate" for r in runs):
    runs = [dict(r, name=r["run_name"]) for r in runs if r.get("aggregate_name") == "median"]


def ns(run):
    # CPU time: the machine may be busy. A manual time is the tick's own thread CPU time already.
    return run["real_time" if run["name"].endswith("/manual_time") else "cpu_time"]


def size(run):
    return int(run["name"].removesuffix("/manual_time").split("/")[-1])


def target(run):
    name = run["name"]
    if name.startswith("BM_TickUnchanged"):
        return 1000.0, "ns"
    if name.startswith("BM_TickNewText") and size(run) == 16 << 20:
        if "-ascii" in name:
            return 4.0, "x"
        if name.startswith("BM_TickNewText/932-japanese"):
            return 40.0, "x"
    return None


copy = {size(r): ns(r) for r in runs if r["name"].startswith("BM_CopyText")}
print(f"{'benchmark':48} {'ns/tick':>12} {'copy ns':>11} {'ratio':>8}  target")
for r in runs:
    if not r["name"].startswith("BM_Tick"):
        continue
    tick, base = ns(r), copy[size(r)]
    goal = target(r)
    verdict = ""
    if goal:
        value = tick if goal[1] == "ns" else tick / base
        verdict = f"{'met' if value <= goal[0] else 'MISSED'} (< {goal[0]:g} {goal[1]})"
    name = r["name"].removesuffix("/manual_time")
    print(f"{name:48} {tick:12.0f} {base:11.0f} {tick / base:8.2f}  {verdict}")
for name in errors:
    print(f"{name}: failed")
sys.exit(1 if errors else 0)
