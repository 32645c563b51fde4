"""Closes of a fresh program, each on an X server of its own, as the close test and bench make
them: the program follows a copied page and is asked to close with WM_DELETE_WINDOW and no
timestamp, as dwm and many other window managers ask."""
import os
import subprocess
import time

from .program import PROMPT, ProgramOnX
from .xserver import Xvfb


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


def close_once(attempt, after="loaded", page="/closing.html", delay=0.5, focus=False,
               bridge=True, report=print, first_tick=True, settle=0.0, bus=True):
    """The exit status of a fresh program that its first close ended within 6 s, or None.
    after: "loaded" (the page told of its load; /closing.html only), "request" (the server saw
    the page's request) or "start" (the start page), then `delay` seconds. The page is copied
    `settle` seconds after the window appeared, or after its first tick with first_tick. Without
    bridge, GTK's accessibility bridge is off, as a bare server has it; without bus, the program
    has the environment of a plain shell: no session bus, LANG=C.UTF-8."""
    xvfb = Xvfb()
    saved = dict(os.environ)
    run = Closing()
    try:
        os.environ.update(xvfb.env(), XDG_RUNTIME_DIR=f"{xvfb.work}/runtime")
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.makedirs(f"{xvfb.work}/runtime", mode=0o700)
        if not bridge:
            os.environ.update(NO_AT_BRIDGE="1", GTK_A11Y="none")
        if not bus:
            os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
            os.environ.update(LANG="C.UTF-8")
        run.setUp()
        proc = run.start()
        window = run.main_window()
        if first_tick:
            run.wait_for(lambda: run.caption(window) == PROMPT, "the first tick")
        time.sleep(settle)
        if after != "start":
            run.follow(f"{page}?{attempt}")
        if after == "loaded":
            run.wait_for(lambda: run.requests(f"/ready?{attempt}") == 1, "the page to load")
        if focus:
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], check=True)
        time.sleep(delay)
        start = time.monotonic()
        run.screen.close(window)
        try:
            code = proc.wait(timeout=6)
            report(f"{attempt:3} ended with {code} after {time.monotonic() - start:.2f} s")
            return code
        except subprocess.TimeoutExpired:
            run.screen.close(window)
            try:
                code = proc.wait(timeout=6)
                report(f"{attempt:3} MISSED; a second close ended it with {code}")
            except subprocess.TimeoutExpired:
                report(f"{attempt:3} MISSED; a second close did not end it either; "
                       f"{run.diagnosis()}")
            return None
    finally:
        run.doCleanups()  # ends the program if it is still there
        os.environ.clear()
        os.environ.update(saved)
        xvfb.stop()
