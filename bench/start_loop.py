#!/usr/bin/env python3
"""Counts the starts of the program that give up on a display that is there. Each start gets a
fresh Xvfb (-displayfd, -nolisten tcp), and the program starts as soon as Xvfb has written its
display number, while another X client lists the windows every 50 ms (a new connection each
time) and two busy loops keep the cores occupied. A start counts as good once the program says
which clipboard it watches (it has its display by then); as failed if it ends first.

  PYTHONPATH=tests/support bench/start_loop.py build/release/app/kumoyari [starts] [--quiet]

--quiet leaves out the busy loops and the window lister.
"""
import subprocess
import sys
import time

from kumoyari_testing.processes import stop
from kumoyari_testing.xserver import BusyLoops, Xvfb

LISTER = "while :; do xwininfo -root -children >/dev/null 2>&1; sleep 0.05; done"


def start_once(exe, loaded):
    """None, or why the start failed."""
    try:
        xvfb = Xvfb(reset=True)
    except RuntimeError as e:
        return str(e)
    procs = []
    try:
        env = dict(xvfb.env(), G_MESSAGES_DEBUG="kumoyari")
        env.pop("GDK_BACKEND", None)
        program = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        procs.append(program)
        if loaded:
            procs.append(subprocess.Popen(["sh", "-c", LISTER], env=env))
        for line in program.stderr:
            if ": watching " in line:
                return None
            if "Cannot open" in line:
                program.wait()
                return f"{line.strip()} (exit {program.returncode})"
        program.wait()
        return f"ended with {program.returncode} before it had its display"
    finally:
        for proc in reversed(procs):
            stop(proc)
            if proc.stderr is not None:
                proc.stderr.close()
        xvfb.stop()


def main():
    exe = sys.argv[1]
    starts = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 40
    loaded = "--quiet" not in sys.argv
    busy = BusyLoops(2 if loaded else 0)
    failed = 0
    began = time.monotonic()
    try:
        for run in range(1, starts + 1):
            failure = start_once(exe, loaded)
            if failure:
                failed += 1
                print(f"start {run}: {failure}", flush=True)
    finally:
        busy.stop()
    print(f"{failed} of {starts} starts failed ({time.monotonic() - began:.0f} s, "
          f"{'quiet' if not loaded else 'loaded'})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
