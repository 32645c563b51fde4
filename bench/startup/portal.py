#!/usr/bin/env python3
"""The program's start with and without the desktop's settings portal: from exec to the window
mapped and to the first request of an address already on the clipboard, for no session bus, a bus
with no portal, a portal that answers dark, and one that never answers. Prints each run and the
medians. Run on an X server of its own:

  tests/e2e/with-xvfb.sh python3 bench/startup/portal.py build/release/app/kumoyari [runs]"""
import os
import statistics
import sys
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.desktop import Bus, Portal, Program, wait_for
from kumoyari_testing.pages import Pages

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
CASES = [("no session bus", None), ("no portal", []), ("portal, dark", ["--scheme", "1"]),
         ("silent portal", ["--silent", "--scheme", "1"])]


def run(pages, arrivals, portal_args):
    bus = Bus() if portal_args is not None else None
    portal = Portal(bus, *portal_args) if portal_args else None
    env = dict(os.environ)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    seen = len(arrivals)
    owners = Owners()
    owners.xclip(f"{pages.base}/page.html?{time.monotonic()}")
    time.sleep(0.3)  # xclip owns the clipboard
    program = Program(env)
    wait_for(lambda: len(arrivals) > seen, "the first request")
    request = arrivals[seen] - program.started
    mapped = program.mapped
    program.close()
    owners.end()
    if portal:
        portal.close()
    if bus:
        bus.close()
    return mapped, request


def main():
    os.environ["KUMOYARI_EXE"] = os.path.abspath(sys.argv[1])
    pages = Pages({"/page.html": "<title>page</title><p>page</p>"})
    arrivals = []
    pages.on_request = lambda path: arrivals.append(time.monotonic())
    figures = {}
    for _ in range(RUNS):
        for name, args in CASES:
            mapped, request = run(pages, arrivals, args)
            figures.setdefault(name, []).append((mapped, request))
            print(f"{name:16} window {mapped * 1000:5.0f} ms, first request {request * 1000:5.0f} ms",
                  flush=True)
    print(f"median of {RUNS} runs:")
    for name, values in figures.items():
        print(f"  {name:16} window {statistics.median(v[0] for v in values) * 1000:5.0f} ms,"
              f" first request {statistics.median(v[1] for v in values) * 1000:5.0f} ms")
    pages.close()


if __name__ == "__main__":
    main()
