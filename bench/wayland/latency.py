#!/usr/bin/python3
"""Copy -> request latency and idle CPU of the real program inside a compositor. Run it through
the harness, which starts the compositor:

    tests/e2e/with-wayland.sh sway|kwin|mutter bench/wayland/latency.py build/dev/app/kumoyari [copies]
    tests/e2e/with-xvfb.sh bench/wayland/latency.py build/dev/app/kumoyari [copies]   (X11)

Each copy is a fresh owner of a new address: wl-copy in a compositor (on mutter, whose headless
seat has no keyboard, after the build's kumoyari_test_mutter_keyboard has added a virtual one, so
the copy reaches kumoyari through mutter's bridge to XWayland), xclip on X11. The latency runs from just before the owner is started to the
moment the local web server receives the request for that address, so it includes starting the
owner, the device's read, the wait for the next 100 ms tick and the web engine's request. Idle
CPU is that of the program's processes over 10 s with an unchanged clipboard. Prints figures."""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import cpu_seconds, stop
from kumoyari_testing.program import launch
from kumoyari_testing.waiting import wait_for

EXE = sys.argv[1]
COPIES = int(sys.argv[2]) if len(sys.argv) > 2 else 50
COMPOSITOR = os.environ.get("KUMOYARI_COMPOSITOR", "x11")


def main():
    server = Pages(default=lambda path: "")
    arrivals = {}
    server.on_request = lambda path: arrivals.setdefault(path, time.monotonic())
    # A file, not a pipe: the web engine's chatter must never fill a pipe nobody reads.
    said = tempfile.TemporaryFile("w+")
    program = launch(EXE, stderr=said)
    owners = Owners(wayland=COMPOSITOR != "x11")
    keyboard = None
    if COMPOSITOR == "mutter":
        keyboard = subprocess.Popen(
            [os.path.join(os.path.dirname(os.path.abspath(EXE)), "..", "tests", "e2e", "wayland",
                          "kumoyari_test_mutter_keyboard")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if keyboard.stdout.readline().strip() != "ready":
            sys.exit("mutter gave no virtual keyboard")
    try:
        # Past start-up: the first tick has asked for the home page and the engine is warm.
        time.sleep(5)
        owners.copy(server.url("/warm"))
        wait_for(lambda: "/warm" in arrivals, "the program to follow a copy")
        said.seek(0)
        print(f"{COMPOSITOR}: " + next((line.strip() for line in said
                                        if ": watching " in line), "?"))

        time.sleep(2)
        before, start = cpu_seconds(program.pid), time.monotonic()
        time.sleep(10)
        idle = (cpu_seconds(program.pid) - before) / (time.monotonic() - start)

        latencies, missed = [], 0
        for i in range(COPIES):
            # A random phase against the 100 ms tick, as a user's copies have.
            time.sleep(0.3 + random.random() * 0.1)
            path = f"/n{i}"
            t0 = time.monotonic()
            owners.copy(server.url(path))
            if wait_for(lambda: path in arrivals, path, 10, poll=0.002, quiet=True):
                latencies.append((arrivals[path] - t0) * 1000)
            else:
                missed += 1
            owners.end_all_but_the_last()
    finally:
        owners.end()
        stop(program)
        if keyboard is not None:
            stop(keyboard, timeout=5)
        server.close()

    latencies.sort()
    p95 = latencies[min(len(latencies) - 1, int(round(0.95 * len(latencies))) - 1)]
    print(f"{COMPOSITOR}: copy -> request over {len(latencies)} copies ({missed} missed): "
          f"median {statistics.median(latencies):.0f} ms, p95 {p95:.0f} ms, "
          f"min {latencies[0]:.0f} ms, max {latencies[-1]:.0f} ms")
    print(f"{COMPOSITOR}: idle CPU of the program over 10 s: {idle * 100:.2f} % of a core")


if __name__ == "__main__":
    main()
