#!/usr/bin/python3
"""How often a close request is lost. For each try the real program starts afresh on an X server
of its own, follows a copied page, and is asked to close with WM_DELETE_WINDOW and no timestamp,
as dwm and many other window managers ask, half a second after the page has loaded. A try whose
program has not ended within 6 s is a miss; a second close is sent then. Busy loops beside it
load the machine as a build would. Prints each try and the misses.

    bench/close/misses.py build/app/app/kumoyari [tries] [busy loops]

Variations, by environment: CLOSE_AFTER=request (close after the page's request, not its load)
or start (on the start page), CLOSE_DELAY=seconds (0.5), CLOSE_FOCUS=1 (focus the window first),
CLOSE_A11Y=1 (leave GTK's accessibility bridge on, as on a desktop), CLOSE_PAGE=/alert.html (or
another of the program test's pages, closed after its request: an alert's box is up then).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

os.environ["KUMOYARI_EXE"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tests", "e2e", "program"))
import program_test  # noqa: E402  (the end-to-end test's program, server and clipboard owner)

TRIES = int(sys.argv[2]) if len(sys.argv) > 2 else 20
BUSY = int(sys.argv[3]) if len(sys.argv) > 3 else 0
AFTER = os.environ.get("CLOSE_AFTER", "loaded")
DELAY = float(os.environ.get("CLOSE_DELAY", "0.5"))
PAGE = os.environ.get("CLOSE_PAGE", "/closing.html")
if PAGE != "/closing.html" and AFTER == "loaded":
    AFTER = "request"  # only the test's closing page tells of its load


def start_xvfb():
    """A fresh Xvfb on a free display, set up as the tests' harness sets it; the process and its
    folder for XDG's files."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    work = tempfile.mkdtemp(prefix="kumoyari-close-")
    if os.environ.get("CLOSE_A11Y") != "1":
        os.environ.update(NO_AT_BRIDGE="1", GTK_A11Y="none")
    os.environ.update(DISPLAY=f":{number}", GDK_BACKEND="x11", XDG_DATA_HOME=f"{work}/data",
                      XDG_CACHE_HOME=f"{work}/cache", XDG_CONFIG_HOME=f"{work}/config",
                      XDG_RUNTIME_DIR=f"{work}/runtime")
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.makedirs(f"{work}/runtime", mode=0o700)
    return xvfb, work


def one_try(attempt):
    """Whether the first close ended the program."""
    run = program_test.ProgramTest("test_closing_the_window_exits_with_zero")
    run.setUp()
    try:
        window = run.main_window(60)
        program_test.wait_for(lambda: run.caption(window) == program_test.PROMPT,
                              "the first tick", 60)
        if AFTER != "start":
            run.follow(f"{PAGE}?{attempt}")
        if AFTER == "loaded":
            program_test.wait_for(lambda: run.requests(f"/ready?{attempt}") == 1,
                                  "the page to load", 60)
        if os.environ.get("CLOSE_FOCUS") == "1":
            run.xdotool("windowfocus", "--sync", str(window.id))
        time.sleep(DELAY)
        start = time.monotonic()
        run.close(window)
        try:
            code = run.proc.wait(timeout=6)
            print(f"{attempt:3} ended with {code} after {time.monotonic() - start:.2f} s",
                  flush=True)
            return True
        except subprocess.TimeoutExpired:
            run.close(window)
            try:
                code = run.proc.wait(timeout=6)
                print(f"{attempt:3} MISSED; a second close ended it with {code}", flush=True)
            except subprocess.TimeoutExpired:
                print(f"{attempt:3} MISSED; a second close did not end it either", flush=True)
            return False
    finally:
        run.tearDown()  # ends the program if it is still there


def main():
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(BUSY)]
    misses = 0
    try:
        for attempt in range(TRIES):
            xvfb, work = start_xvfb()
            try:
                misses += 0 if one_try(attempt) else 1
            finally:
                xvfb.kill()
                xvfb.wait()
                shutil.rmtree(work, ignore_errors=True)
        print(f"{misses} of {TRIES} closes missed, closing {DELAY} s after {PAGE}'s {AFTER},"
              f" with {BUSY} busy loops beside")
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()


if __name__ == "__main__":
    main()
