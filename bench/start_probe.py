#!/usr/bin/python3
"""What the program's start probe sees of a web process beside busy loops: for each way its web
processes start (at normal priority; at nice 19 and as SCHED_IDLE, which get little or only what the
loops leave; stopped with SIGSTOP as they appear), the CPU each probe read in its 200 ms (nanoseconds, as the program
reads them, and the clock ticks an older reading counted), the verdicts, and how soon a page
copied at the start was requested.

  tests/e2e/with-xvfb.sh /usr/bin/python3 bench/start_probe.py build/release/app/kumoyari [loops]
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import stop, web_processes
from kumoyari_testing.program import launch
from kumoyari_testing.waiting import wait_for
from kumoyari_testing.xserver import BusyLoops

PROBE = re.compile(r"used (\d+) us of CPU in 200 ms: (\w+)")
TICK_NS = 1_000_000_000 // os.sysconf("SC_CLK_TCK")


def treat(pid, how):
    try:
        if how == "nice 19":
            os.setpriority(os.PRIO_PROCESS, pid, 19)
        elif how == "idle":
            os.sched_setscheduler(pid, os.SCHED_IDLE, os.sched_param(0))
        elif how == "stopped":
            os.kill(pid, signal.SIGSTOP)
    except OSError:
        pass


def run(exe, how, seconds=20.0):
    server = Pages({"/page.html": "<title>page</title>"})
    owners = Owners()
    owners.xclip(server.url("/page.html"))
    program = launch(exe, stderr=subprocess.PIPE, text=True)
    probes = []
    threading.Thread(target=lambda: [probes.append(m.groups()) for line in program.stderr
                                     if (m := PROBE.search(line))], daemon=True).start()
    seen, began, requested = set(), time.monotonic(), None
    try:
        while time.monotonic() - began < seconds and requested is None:
            for web in web_processes(program.pid):
                if web not in seen:
                    seen.add(web)
                    treat(web, how)
            if "/page.html" in server.requests:
                requested = time.monotonic() - began
            time.sleep(0.005)
        return probes, len(seen), requested
    finally:
        for web in seen:
            try:
                os.kill(web, signal.SIGCONT)
            except OSError:
                pass
        owners.end()
        stop(program)
        server.close()


def main():
    exe = os.path.abspath(sys.argv[1])
    loops = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    busy = BusyLoops(loops)
    try:
        print(f"{loops} busy loops beside, {os.cpu_count()} cores")
        for how in ("normal", "nice 19", "idle", "stopped"):
            probes, processes, requested = run(exe, how)
            used = [int(us) for us, _ in probes]
            verdicts = [v for _, v in probes]
            line = f"{how:8} {processes} web processes; {len(probes)} probes"
            if used:
                ticks = [us * 1000 // TICK_NS for us in used]
                line += (f": CPU per probe median {statistics.median(used)} us, least {min(used)}"
                         f" us (as clock ticks: {min(ticks)} to {max(ticks)}); "
                         f"{verdicts.count('busy')} busy, {verdicts.count('stalled')} stalled")
            line += f"; page requested after {requested:.2f} s" if requested else "; no request"
            print(line, flush=True)
    finally:
        busy.stop()


if __name__ == "__main__":
    main()
