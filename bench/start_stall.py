#!/usr/bin/python3
"""The CPU the program spends while every web process it starts stalls (stopped with SIGSTOP as it
appears) for the first 30 s, beside a start that does not stall; how many web processes it
started, and how soon an address copied once the stall ends is requested.

  tests/e2e/with-xvfb.sh /usr/bin/python3 bench/start_stall.py build/release/app/kumoyari [seconds]
"""
import os
import subprocess
import sys
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.disturb import Staller
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import cpu_seconds, stop
from kumoyari_testing.program import launch
from kumoyari_testing.waiting import wait_for


def run(exe, seconds, stall):
    server = Pages({"/page.html": "<title>page</title>"})
    owners = Owners()
    program = launch(exe, stderr=subprocess.DEVNULL)
    staller = Staller(program.pid, every=True) if stall else None
    try:
        began = time.monotonic()
        time.sleep(seconds)
        cpu = cpu_seconds(program.pid)
        started = len(staller.seen) if staller else 1
        if staller:
            staller.finish()
        copied = time.monotonic()
        owners.xclip(server.url("/page.html"))
        wait_for(lambda: "/page.html" in server.requests, "the request")
        return cpu, started, time.monotonic() - copied, time.monotonic() - began
    finally:
        owners.end()
        stop(program)
        server.close()


def main():
    exe = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    print(f"load average at start: {os.getloadavg()[0]:.2f}")
    for stall in (False, True):
        cpu, started, request, _ = run(exe, seconds, stall)
        what = "every web process stopped" if stall else "no stall"
        print(f"{what}: CPU of the program's tree over the first {seconds:.0f} s {cpu:.2f} s, "
              f"web processes started {started}, a copy after it requested in {request:.2f} s",
              flush=True)
    print(f"load average at end: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
