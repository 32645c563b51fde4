#!/usr/bin/env python3
"""Where a start's time goes, from exec to the request of an address copied before it: the
program's own marks (its debug log), the engine's processes as they appear below it, and the
local server's request. Each start gets a fresh Xvfb; prints the median of each mark over the
starts, in the order they came, and the slowest start's value beside it.

  PYTHONPATH=tests/support bench/start_timeline.py build/release/app/kumoyari [starts] [--bus]
      [--floor build/release/bench/startup/kumoyari_bench_floor] [--slow SECONDS]

--bus gives each start a session bus of its own, as a desktop has one. --floor
times the engine's least program instead, the address on its command line. --slow prints the
program's log of each start whose request came later than that.
"""
import datetime
import re
import statistics
import subprocess
import sys
import threading
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.desktop import Bus
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import WEB_PROCESS, descendants, stop
from kumoyari_testing.waiting import wait_for
from kumoyari_testing.xserver import Xvfb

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
PROCESSES = {"WebKitNetworkPr": "network process", "bwrap": "sandbox", WEB_PROCESS: "web process",
             "xdg-dbus-proxy": "D-Bus proxy"}


def watch(root, marks, began, done):
    """Marks each kind of process the first time one shows below the program."""
    while not done.is_set():
        for name in descendants(root).values():
            mark = PROCESSES.get(name)
            if mark and mark not in marks:
                marks[mark] = time.time() - began
        time.sleep(0.002)


def start_once(exe, server, arrivals, run, bus, floor, slow):
    xvfb = Xvfb(reset=True)
    owners = Owners(env=xvfb.env())
    marks = {}
    done = threading.Event()
    program = None
    session = Bus() if bus else None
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
        return marks
    finally:
        done.set()
        if program is not None:
            stop(program)
        owners.end()
        if session:
            session.close()
        xvfb.stop()


def main():
    exe = sys.argv[1]
    starts = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 9
    bus = "--bus" in sys.argv
    floor = sys.argv[sys.argv.index("--floor") + 1] if "--floor" in sys.argv else None
    slow = float(sys.argv[sys.argv.index("--slow") + 1]) if "--slow" in sys.argv else None
    server = Pages(default=lambda path: f"<title>{path}</title>")
    arrivals = {}
    server.on_request = lambda path: arrivals.setdefault(path, time.time())
    runs = []
    try:
        for run in range(1, starts + 1):
            marks = start_once(exe, server, arrivals, run, bus, floor, slow)
            if marks is None:
                print(f"start {run}: the copy was not requested", flush=True)
            else:
                runs.append(marks)
                print(f"start {run}: request {marks['request'] * 1000:.0f} ms", file=sys.stderr,
                      flush=True)
    finally:
        server.close()
    names = sorted({n for marks in runs for n in marks},
                   key=lambda n: statistics.median(m[n] for m in runs if n in m))
    print(f"{len(runs)} starts of {'the floor' if floor else 'kumoyari'}"
          f"{' with a session bus' if bus else ''}: ms after exec, median (max)")
    for name in names:
        values = [m[name] * 1000 for m in runs if name in m]
        print(f"  {name:20} {statistics.median(values):5.0f} ({max(values):4.0f})")


if __name__ == "__main__":
    main()
