#!/usr/bin/python3
"""How often a close request is lost. For each try the real program starts afresh on an X server
of its own, follows a copied page, and is asked to close with WM_DELETE_WINDOW and no timestamp,
as dwm and many other window managers ask, half a second after the page has loaded. A try whose
program has not ended within 6 s is a miss; a second close is sent then. Busy loops beside it
load the machine as a build would. Prints each try and the misses.

    PYTHONPATH=tests/support bench/close/misses.py build/release/app/kumoyari [tries] [busy loops]

Variations, by environment: CLOSE_AFTER=request (close after the page's request, not its load)
or start (on the start page), CLOSE_DELAY=seconds (0.5), CLOSE_FOCUS=1 (focus the window first),
CLOSE_A11Y=1 (leave GTK's accessibility bridge on, as on a desktop), CLOSE_PAGE=/alert.html,
/busy.html or /loading.html (closed after its request: an alert's box is up then, a loop runs,
or the page is still loading).
"""
import os
import sys

from kumoyari_testing.closing import close_once
from kumoyari_testing.xserver import BusyLoops

TRIES = int(sys.argv[2]) if len(sys.argv) > 2 else 20
BUSY = int(sys.argv[3]) if len(sys.argv) > 3 else 0
AFTER = os.environ.get("CLOSE_AFTER", "loaded")
DELAY = float(os.environ.get("CLOSE_DELAY", "0.5"))
PAGE = os.environ.get("CLOSE_PAGE", "/closing.html")
if PAGE != "/closing.html" and AFTER == "loaded":
    AFTER = "request"  # only the closing page tells of its load


def main():
    os.environ["KUMOYARI_EXE"] = os.path.abspath(sys.argv[1])
    busy = BusyLoops(BUSY)
    misses = 0
    try:
        for attempt in range(TRIES):
            code = close_once(attempt, AFTER, PAGE, DELAY,
                              focus=os.environ.get("CLOSE_FOCUS") == "1",
                              bridge=os.environ.get("CLOSE_A11Y") == "1",
                              report=lambda line: print(line, flush=True))
            misses += code is None
        print(f"{misses} of {TRIES} closes missed, closing {DELAY} s after {PAGE}'s {AFTER},"
              f" with {BUSY} busy loops beside")
    finally:
        busy.stop()


if __name__ == "__main__":
    main()
