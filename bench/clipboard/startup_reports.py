#!/usr/bin/env python3
"""Counts the starts of the program that show a report although the clipboard's owner is fine:
an address is on the clipboard (xclip) before each start, and the program is given a few
seconds. With --hold, each start is held up on purpose (SIGSTOP, hold_up), as a loaded
machine would hold it. Run under tests/e2e/with-xvfb.sh:

  tests/e2e/with-xvfb.sh bench/clipboard/startup_reports.py build/release/app/kumoyari 12 [--hold]
"""
import signal
import subprocess
import sys
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.processes import stop
from kumoyari_testing.program import XWindows
from kumoyari_testing.waiting import wait_for
from Xlib import display


def hold_up(proc):
    """Stops the starting program for 1.2 s after every 0.1 s it runs, for its first second:
    however its start-up falls, some stop lands between its first request and its loop."""
    for _ in range(10):
        time.sleep(0.1)
        proc.send_signal(signal.SIGSTOP)
        time.sleep(1.2)
        proc.send_signal(signal.SIGCONT)


def main():
    exe, starts = sys.argv[1], int(sys.argv[2])
    hold = "--hold" in sys.argv
    screen = XWindows(display.Display())
    owners = Owners()
    with_report = 0
    for run in range(starts):
        owners.xclip(f"http://127.0.0.1:9/start-{run}")
        proc = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if hold:
            hold_up(proc)
        # A report is a window of the program's titled with its name.
        seen = wait_for(lambda: "kumoyari" in screen.titles(), "a report", 6.0, poll=0.1,
                        quiet=True)
        with_report += bool(seen)
        stop(proc)
        owners.end()
    print(f"{with_report} of {starts} starts{' held up' if hold else ''} showed a report")


if __name__ == "__main__":
    main()
