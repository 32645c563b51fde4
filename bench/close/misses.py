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
import subprocess
import sys
import time

from kumoyari_testing.program import PROMPT, ProgramOnX
from kumoyari_testing.waiting import wait_for
from kumoyari_testing.xserver import BusyLoops, Xvfb

TRIES = int(sys.argv[2]) if len(sys.argv) > 2 else 20
BUSY = int(sys.argv[3]) if len(sys.argv) > 3 else 0
AFTER = os.environ.get("CLOSE_AFTER", "loaded")
DELAY = float(os.environ.get("CLOSE_DELAY", "0.5"))
PAGE = os.environ.get("CLOSE_PAGE", "/closing.html")
if PAGE != "/closing.html" and AFTER == "loaded":
    AFTER = "request"  # only the closing page tells of its load


class Closing(ProgramOnX):
    PAGES = {
        # It asks for /ready once loaded.
        "/closing.html": "<title>closing</title>"
                         "<script>onload = () => fetch('/ready?' + location.search.slice(1))</script>",
        "/ready": "",
        "/alert.html": "<title>alert</title><script>onload = () => setTimeout(() =>"
                       " { alert('hello'); fetch('/answered') }, 50)</script>",
        "/answered": "answered",
        "/busy.html": "<script>onload = () => setTimeout(() => { for (;;) {} }, 50)</script>",
        # Still loading when closed: its image is held until the server closes.
        "/loading.html": "<title>loading</title><img src=/held.png>",
    }
    HELD = ("/held.png",)


def use_xvfb(xvfb):
    """Points this process, and so the program, at the server, set up as the tests' harness sets
    it."""
    if os.environ.get("CLOSE_A11Y") != "1":
        os.environ.update(NO_AT_BRIDGE="1", GTK_A11Y="none")
    os.environ.update(xvfb.env(), XDG_RUNTIME_DIR=f"{xvfb.work}/runtime")
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.makedirs(f"{xvfb.work}/runtime", mode=0o700)


def one_try(attempt):
    """Whether the first close ended the program."""
    run = Closing()
    run.setUp()
    try:
        proc = run.start()
        window = run.main_window()
        wait_for(lambda: run.caption(window) == PROMPT, "the first tick")
        if AFTER != "start":
            run.follow(f"{PAGE}?{attempt}")
        if AFTER == "loaded":
            wait_for(lambda: run.requests(f"/ready?{attempt}") == 1, "the page to load")
        if os.environ.get("CLOSE_FOCUS") == "1":
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], check=True)
        time.sleep(DELAY)
        start = time.monotonic()
        run.screen.close(window)
        try:
            code = proc.wait(timeout=6)
            print(f"{attempt:3} ended with {code} after {time.monotonic() - start:.2f} s",
                  flush=True)
            return True
        except subprocess.TimeoutExpired:
            run.screen.close(window)
            try:
                code = proc.wait(timeout=6)
                print(f"{attempt:3} MISSED; a second close ended it with {code}", flush=True)
            except subprocess.TimeoutExpired:
                print(f"{attempt:3} MISSED; a second close did not end it either", flush=True)
            return False
    finally:
        run.doCleanups()  # ends the program if it is still there


def main():
    os.environ["KUMOYARI_EXE"] = os.path.abspath(sys.argv[1])
    busy = BusyLoops(BUSY)
    misses = 0
    try:
        for attempt in range(TRIES):
            xvfb = Xvfb()
            try:
                use_xvfb(xvfb)
                misses += 0 if one_try(attempt) else 1
            finally:
                xvfb.stop()
        print(f"{misses} of {TRIES} closes missed, closing {DELAY} s after {PAGE}'s {AFTER},"
              f" with {BUSY} busy loops beside")
    finally:
        busy.stop()


if __name__ == "__main__":
    main()
