#!/usr/bin/env python3
"""Where a start's time goes, from exec to the request of an address copied before it: the
program's own marks (its debug log), the engine's processes as they appear below it, and the
local server's request. Each start gets a fresh Xvfb; prints the median of each mark over the
starts, in the order they came, and the slowest start's value beside it.

  PYTHONPATH=tests/support bench/start_timeline.py build/release/app/kumoyari [starts] [--bus]
      [--floor build/release/bench/startup/kumoyari_bench_floor] [--beside OTHER]... [--cold]
      [--slow SECONDS] [--busy LOOPS]

--bus gives the starts a session bus with its accessibility bus up, as a desktop has them.
--floor times the engine's least program too, the address on its command line, and each --beside
another build of kumoyari, each round starting every program in turn. --cold (root) drops the
page cache before every start, as after a reboot. Beside the marks, the CPU each kind of process
has run by the request, and how many starts requested more than half a second after their
fastest start. --slow prints the program's log of each start whose request came later than
that. --busy keeps that many shell loops running beside, on the cores the bench may use: a busy
machine, where a few starts in a thousand may stall; count them over hundreds.
"""
import datetime
import os
import re
import statistics
import subprocess
import sys
import threading
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.desktop import Bus
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import NETWORK_PROCESS, WEB_PROCESS, Tree, descendants, stop
from kumoyari_testing.waiting import wait_for
from kumoyari_testing.xserver import BusyLoops, Xvfb

STALL_S = 0.5  # later than the fastest start by this much: a start that stalled
LINE = re.compile(r"kumoyari-DEBUG: (\d\d):(\d\d):(\d\d)\.(\d{3}): (.*)")
# The program's debug lines worth a mark, by what they begin with, and the mark's name.
MARKS = {
    "the window is drawn through": "display open",
    "watching the": "clipboard device",
    "load EmptyPage": "empty page asked",
    "the window is mapped": "window mapped",
    "load Ask": "first tick asks",
    "load Taken": "address taken",
}
# With a session bus the engine puts its D-Bus proxy before the web process's sandbox.
PROCESSES = {NETWORK_PROCESS: "network process", "bwrap": "sandbox", WEB_PROCESS: "web process",
             "xdg-dbus-proxy": "D-Bus proxy"}


def cpu_by_kind(root):
    """The CPU each kind of process below root (root itself as "window") has run, in ms."""
    spent = {}
    for pid, name in [(root, "window"), *descendants(root).items()]:
        try:
            with open(f"/proc/{pid}/schedstat") as f:
                ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        kind = PROCESSES.get(name, "window" if name.startswith("kumoyari") else name)
        spent[kind] = spent.get(kind, 0) + ns / 1e6
    return spent


def watch(root, marks, began, done):
    """Marks each kind of process the first time one shows below the program."""
    tree = Tree(root)
    while not done.is_set():
        for name in tree.look().values():
            mark = PROCESSES.get(name)
            if mark and mark not in marks:
                marks[mark] = time.time() - began
        time.sleep(0.002)


def start_once(exe, server, arrivals, run, session, floor, slow, cold):
    xvfb = Xvfb(reset=True)
    owners = Owners(env=xvfb.env())
    marks = {}
    done = threading.Event()
    program = None
    try:
        env = xvfb.env()
        if session:
            env["DBUS_SESSION_BUS_ADDRESS"] = session.address
        env.pop("GDK_BACKEND", None)
        env["G_MESSAGES_DEBUG"] = "kumoyari"
        path = f"/copied?{run}"
        owners.xclip(server.url(path))
        time.sleep(0.1)
        argv = [floor, server.url(path)] if floor else [exe]
        if cold:
            os.sync()
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3")
        began = time.time()
        program = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        watcher = threading.Thread(target=watch, args=(program.pid, marks, began, done))
        watcher.start()
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(
            (time.time(), line) for line in program.stderr))
        reader.start()
        if not wait_for(lambda: path in arrivals, path, 15, poll=0.005, quiet=True):
            return None
        marks["request"] = arrivals[path] - began
        cpu = cpu_by_kind(program.pid)
        done.set()
        watcher.join()
        stop(program)
        reader.join()
        if slow is not None and marks["request"] > slow:
            sys.stderr.write("".join(line for _, line in lines))
        today = datetime.date.today()
        for _, line in lines:
            m = LINE.search(line)
            if not m:
                continue
            name = next((v for k, v in MARKS.items() if m.group(5).startswith(k)), None)
            if name is None or name in marks:
                continue
            h, mi, s, ms = (int(g) for g in m.groups()[:4])
            at = datetime.datetime.combine(today, datetime.time(h, mi, s, ms * 1000)).timestamp()
            marks[name] = at - began
        return marks, cpu
    finally:
        done.set()
        if program is not None:
            stop(program)
        owners.end()
        xvfb.stop()


def option(name):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else None


def main():
    exe = sys.argv[1]
    starts = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 9
    bus = "--bus" in sys.argv
    cold = "--cold" in sys.argv
    slow = float(option("--slow")) if option("--slow") else None
    # Each round starts every program in turn: the host's drift falls on all of them alike.
    programs = [(exe, exe, None)]
    for i, arg in enumerate(sys.argv):
        if arg == "--beside":
            programs.append((sys.argv[i + 1], sys.argv[i + 1], None))
        if arg == "--floor":
            floor = sys.argv[i + 1]
            programs.append((f"the floor {floor}", exe, floor))
    server = Pages(default=lambda path: f"<title>{path}</title>")
    arrivals = {}
    server.on_request = lambda path: arrivals.setdefault(path, time.time())
    runs = {name: [] for name, _, _ in programs}
    cpus = {name: [] for name, _, _ in programs}
    busy = BusyLoops(int(option("--busy"))) if option("--busy") else None
    session = Bus() if bus else None
    try:
        if session:
            session.start_accessibility()
        run = 0
        for _ in range(starts):
            for name, program, floor in programs:
                run += 1
                result = start_once(program, server, arrivals, run, session, floor, slow, cold)
                if result is None:
                    print(f"{name}, start {run}: the copy was not requested", flush=True)
                    continue
                runs[name].append(result[0])
                cpus[name].append(result[1])
                print(f"{name}, start {run}: request {result[0]['request'] * 1000:.0f} ms",
                      file=sys.stderr, flush=True)
    finally:
        if busy:
            busy.stop()
        if session:
            session.close()
        server.close()
    for name, _, _ in programs:
        report(name, runs[name], cpus[name], bus, cold)


def report(name, runs, cpus, bus, cold):
    if not runs:
        return
    names = sorted({n for marks in runs for n in marks},
                   key=lambda n: statistics.median(m[n] for m in runs if n in m))
    print(f"{len(runs)} starts of {name}{' with a session and accessibility bus' if bus else ''}"
          f"{', the page cache dropped before each' if cold else ''}: "
          "ms after exec, median (max)")
    for mark in names:
        values = [m[mark] * 1000 for m in runs if mark in m]
        print(f"  {mark:20} {statistics.median(values):5.0f} ({max(values):4.0f})")
    print("  CPU run by the request, ms:")
    for kind in sorted({k for cpu in cpus for k in cpu}):
        values = [cpu.get(kind, 0) for cpu in cpus]
        print(f"    {kind:18} {statistics.median(values):5.0f} ({max(values):4.0f})")
    totals = [sum(cpu.values()) for cpu in cpus]
    print(f"    {'all':18} {statistics.median(totals):5.0f} ({max(totals):4.0f})")
    requests = [m["request"] for m in runs]
    stalled = [r for r in requests if r > min(requests) + STALL_S]
    print(f"  stalled (requested over {STALL_S} s after the fastest): {len(stalled)} of "
          f"{len(runs)}" + (f", at {', '.join(f'{r:.2f}' for r in sorted(stalled))} s"
                             if stalled else ""))


if __name__ == "__main__":
    main()
