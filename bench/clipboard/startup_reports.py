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

from Xlib import display


def reports(x):
    count = 0
    for w in x.screen().root.query_tree().children:
        try:
            cls = w.get_wm_class()
            viewable = w.get_attributes().map_state == 2
            prop = w.get_full_property(x.intern_atom("_NET_WM_NAME"), x.intern_atom("UTF8_STRING"))
        except Exception:
            continue
        if cls and "kumoyari" in cls and viewable and prop and prop.value == b"kumoyari":
            count += 1
    return count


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
    x = display.Display()
    with_report = 0
    for run in range(starts):
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                 stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        owner.stdin.write(f"http://127.0.0.1:9/start-{run}".encode())
        owner.stdin.close()
        proc = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if hold:
            hold_up(proc)
        deadline = time.monotonic() + 6.0
        seen = False
        while time.monotonic() < deadline and not seen:
            seen = reports(x) > 0
            time.sleep(0.1)
        with_report += seen
        for p in (proc, owner):
            p.kill()
            p.wait()
    print(f"{with_report} of {starts} starts{' held up' if hold else ''} showed a report")


if __name__ == "__main__":
    main()
