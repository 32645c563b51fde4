#!/usr/bin/env python3
"""Counts the starts of the program where a copied address is not requested: one copied before
the start, and one copied once the first page has loaded. Each start gets a fresh Xvfb, as in
start_loop.py, with two busy loops and a window lister beside it; the figures are the time from
exec to the window's first request of the first address, and from the second copy to its request.

  PYTHONPATH=tests/support bench/start_copies.py build/release/app/kumoyari [starts] [--quiet]

--quiet leaves out the busy loops and the window lister.
"""
import os
import statistics
import subprocess
import sys
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import stop
from kumoyari_testing.waiting import wait_for
from kumoyari_testing.xserver import BusyLoops, Xvfb

from start_loop import LISTER

BOUND_S = 15.0  # a request later than this counts as not made


def start_once(exe, loaded, server, arrivals, run):
    """A failure or None, and the two figures where they were taken."""
    arrivals.clear()
    xvfb = Xvfb(reset=True)
    owners = Owners(env=xvfb.env())
    procs = []
    made = lambda path: wait_for(lambda: path in arrivals, path, BOUND_S, poll=0.01, quiet=True)
    try:
        env = xvfb.env()
        env.pop("GDK_BACKEND", None)
        first, second = f"/first?{run}", f"/second?{run}"
        owners.xclip(server.url(first))
        # xclip owns the clipboard once it has read its input; the program finds it there.
        time.sleep(0.1)
        began = time.monotonic()
        program = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        procs.append(program)
        if loaded:
            procs.append(subprocess.Popen(["sh", "-c", LISTER], env=env))
        if not made(first):
            if program.poll() is not None:
                return f"ended with {program.returncode} first", None, None
            return "the address copied before the start was not requested", None, None
        to_first = arrivals[first] - began
        if not made("/shown"):
            return "the first page did not load", to_first, None
        copied = time.monotonic()
        owners.xclip(server.url(second))
        if not made(second):
            return "the address copied after the first page was not requested", to_first, None
        return None, to_first, arrivals[second] - copied
    finally:
        for proc in reversed(procs):
            stop(proc)
        owners.end()
        xvfb.stop()


def figures(name, values):
    values = sorted(values)
    if not values:
        return f"{name}: none"
    p95 = values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
    return (f"{name}: median {statistics.median(values) * 1000:.0f} ms, p95 {p95 * 1000:.0f} ms, "
            f"max {values[-1] * 1000:.0f} ms")


def main():
    exe = sys.argv[1]
    starts = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 40
    loaded = "--quiet" not in sys.argv
    # Each page says when it has loaded.
    server = Pages(default=lambda path: f"<title>{path}</title>"
                                        "<script>onload = () => fetch('/shown')</script>")
    arrivals = {}
    server.on_request = lambda path: arrivals.__setitem__(path, time.monotonic())
    busy = BusyLoops(2 if loaded else 0)
    failed = 0
    firsts, seconds = [], []
    print(f"load average at the start: {os.getloadavg()[0]:.2f}", flush=True)
    began = time.monotonic()
    try:
        for run in range(1, starts + 1):
            failure, first, second = start_once(exe, loaded, server, arrivals, run)
            if first is not None:
                firsts.append(first)
            if second is not None:
                seconds.append(second)
            if failure:
                failed += 1
                print(f"start {run}: {failure}", flush=True)
    finally:
        busy.stop()
        server.close()
    took = time.monotonic() - began
    print(f"{failed} of {starts} starts left a copy unrequested"
          f"{' under two busy loops' if loaded else ''} ({took:.0f} s)")
    print(figures("exec to the first copy's request", firsts))
    print(figures("second copy to its request", seconds))


if __name__ == "__main__":
    main()
