#!/usr/bin/env python3
"""Runs the tick benchmark and prints each tick's time against a plain copy of the same text."""
import json
import subprocess
import sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/kumoyari_bench_tick"
out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.2"] + sys.argv[2:],
                     check=True, capture_output=True, text=True).stdout
runs = json.loads(out)["benchmarks"]
copy = {int(r["name"].split("/")[-1]): r["real_time"] for r in runs if r["name"].startswith("BM_CopyText")}
print(f"{'benchmark':36} {'ns/tick':>14} {'copy ns':>12} {'ratio':>7}")
for r in runs:
    if not r["name"].startswith("BM_Tick"):
        continue
    size = int(r["name"].split("/")[-1])
    ns = r["real_time"]
    print(f"{r['name']:36} {ns:14.0f} {copy[size]:12.0f} {ns / copy[size]:7.2f}")
