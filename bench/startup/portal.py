#!/usr/bin/env python3
"""The program's start with and without the desktop's settings portal: from exec to the window
mapped and to the first request of an address already on the clipboard, for no session bus, a bus
with no portal, a portal that answers dark, and one that never answers. Prints each run and the
medians. Run on an X server of its own:

  tests/e2e/with-xvfb.sh python3 bench/startup/portal.py build/release/app/kumoyari [runs]"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e", "desktop"))
os.environ.setdefault("KUMOYARI_EXE", os.path.abspath(sys.argv[1]))
from session import Bus, Pages, Portal, Program, stop, wait_for  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
CASES = [("no session bus", None), ("no portal", []), ("portal, dark", ["--scheme", "1"]),
         ("silent portal", ["--silent", "--scheme", "1"])]


def run(pages, portal_args):
    bus = Bus() if portal_args is not None else None
    portal = Portal(bus, *portal_args) if portal_args else None
    env = dict(os.environ)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    seen = len(pages.requests)
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    owner.stdin.write(f"{pages.base}/page.html?{time.monotonic()}".encode())
    owner.stdin.close()
    time.sleep(0.3)  # xclip owns the clipboard
    program = Program(env)
    wait_for(lambda: len(pages.requests) > seen, "the first request")
    request = pages.requests[seen] - program.started
    mapped = program.mapped
    program.close()
    stop(owner)
    if portal:
        portal.close()
    if bus:
        bus.close()
    return mapped, request


def main():
    pages = Pages({"/page.html": "<title>page</title><p>page</p>"})
    pages.requests = []
    handler = pages.RequestHandlerClass
    original = handler.do_GET

    def do_get(self):
        pages.requests.append(time.monotonic())
        original(self)

    handler.do_GET = do_get
    figures = {}
    for _ in range(RUNS):
        for name, args in CASES:
            mapped, request = run(pages, args)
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
