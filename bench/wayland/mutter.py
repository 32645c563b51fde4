#!/usr/bin/python3
"""kumoyari on mutter, as a native Wayland window and as an X11 client of XWayland (what it was
before), beside a bare X11 watcher of the clipboard on the same XWayland. Run it through the
harness, which starts mutter at scale 2:

    tests/e2e/with-wayland.sh mutter bench/wayland/mutter.py build/release/app/kumoyari [rounds]

Start-up, alternating native and X11 each round, with the address copied (by a Wayland program)
before the start: exec -> window mapped, exec -> the address requested; with XWayland running,
and with it answering only 1 s after the program's first X connection (a display of the bench's
own in front of XWayland, as GNOME's XWayland starts for its first client). Then copy -> request
of both beside the watcher's copy -> text, for the same copies. Prints medians and p95."""
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import stop
from kumoyari_testing.program import launch
from kumoyari_testing.waiting import wait_for
from kumoyari_testing.xserver import SlowX

EXE = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
COPIES = 30
XWAYLAND_START_S = 1.0
# Beside the program in its build, unless named (to measure a build without tests).
KEYBOARD = os.environ.get("KUMOYARI_MUTTER_KEYBOARD") or os.path.join(
    os.path.dirname(EXE), "..", "tests", "e2e", "wayland", "kumoyari_test_mutter_keyboard")
MAPPED = re.compile(r"(\d\d:\d\d:\d\d\.\d\d\d): the window is mapped")


class Watcher:
    """A bare X11 watcher: XFixes tells it of each new owner, and it reads the text at once."""

    def __init__(self):
        from Xlib import X, display
        from Xlib.ext import xfixes
        self.x = display.Display()
        self.x.xfixes_query_version()
        self.window = self.x.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.clipboard = self.x.intern_atom("CLIPBOARD")
        self.utf8 = self.x.intern_atom("UTF8_STRING")
        self.prop = self.x.intern_atom("_BENCH_TEXT")
        self.x.xfixes_select_selection_input(self.window, self.clipboard,
                                             xfixes.XFixesSetSelectionOwnerNotifyMask)
        self.texts = {}  # text -> when it was read
        self.done = False
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        from Xlib import X
        from Xlib.ext import xfixes
        while not self.done:
            event = self.x.next_event()
            if (event.type, getattr(event, "sub_code", None)) == \
                    self.x.extension_event.SetSelectionOwnerNotify:
                self.window.convert_selection(self.clipboard, self.utf8, self.prop,
                                              X.CurrentTime)
                self.x.flush()
            elif event.type == X.SelectionNotify and event.property != X.NONE:
                value = self.window.get_full_property(self.prop, X.AnyPropertyType)
                if value:
                    text = value.value.decode(errors="replace")
                    self.texts.setdefault(text, time.monotonic())


def summary(values):
    values = sorted(values)
    if not values:
        return "none"
    p95 = values[min(len(values) - 1, int(round(0.95 * len(values))) - 1)]
    return f"median {statistics.median(values):.0f} ms, p95 {p95:.0f} ms ({len(values)})"


def main():
    server = Pages(default=lambda path: "<title>page</title>")
    arrivals = {}
    server.on_request = lambda path: arrivals.setdefault(path, time.monotonic())
    keyboard = subprocess.Popen([KEYBOARD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True)
    if keyboard.stdout.readline().strip() != "ready":
        sys.exit("mutter gave no virtual keyboard")
    owners = Owners(wayland=True)
    starts = {}
    try:
        for round_ in range(ROUNDS):
            for kind in ("native", "x11"):
                for xwayland in ("running", "late"):
                    slow = SlowX(os.environ["DISPLAY"], XWAYLAND_START_S) if xwayland == "late" \
                        else None
                    path = f"/start-{kind}-{xwayland}-{round_}"
                    owners.copy(server.url(path))
                    time.sleep(0.5)
                    env = dict(os.environ)
                    if kind == "x11":
                        env["GDK_BACKEND"] = "x11"
                    if slow:
                        env["DISPLAY"] = slow.display
                    said = tempfile.TemporaryFile("w+")
                    wall, began = time.time(), time.monotonic()
                    program = launch(EXE, env=env, stderr=said)
                    try:
                        wait_for(lambda: path in arrivals, path, 60)
                        requested = (arrivals[path] - began) * 1000
                        said.seek(0)
                        found = MAPPED.search(said.read())
                        day = datetime.fromtimestamp(wall).strftime("%Y-%m-%d ")
                        mapped = (datetime.strptime(day + found.group(1), "%Y-%m-%d %H:%M:%S.%f")
                                  .timestamp() - wall) * 1000 if found else None
                    finally:
                        stop(program)
                        said.close()
                        if slow:
                            slow.close()
                        owners.end()
                    starts.setdefault((kind, xwayland), []).append((mapped, requested))

        print(f"mutter at scale {os.environ.get('KUMOYARI_MUTTER_SCALE')}, {ROUNDS} rounds, "
              f"XWayland answering {XWAYLAND_START_S:g} s late where 'late'")
        for (kind, xwayland), figures in sorted(starts.items()):
            print(f"  {kind:6} XWayland {xwayland:7}: exec -> mapped "
                  f"{summary([m for m, _ in figures if m is not None])}; exec -> request "
                  f"{summary([r for _, r in figures])}")

        watcher = Watcher()
        for kind in ("native", "x11"):
            env = dict(os.environ, **({"GDK_BACKEND": "x11"} if kind == "x11" else {}))
            program = launch(EXE, env=env, stderr=subprocess.DEVNULL)
            ours, bare = [], []
            try:
                time.sleep(4)
                for i in range(COPIES):
                    time.sleep(0.3 + random.random() * 0.1)
                    path = f"/copy-{kind}-{i}"
                    text = server.url(path)
                    began = time.monotonic()
                    owners.copy(text)
                    if wait_for(lambda: path in arrivals and text in watcher.texts, path, 10,
                                poll=0.002, quiet=True):
                        ours.append((arrivals[path] - began) * 1000)
                        bare.append((watcher.texts[text] - began) * 1000)
                    owners.end_all_but_the_last()
            finally:
                owners.end()
                stop(program)
            print(f"  copy -> request, {kind:6}: {summary(ours)}; the bare watcher's copy -> "
                  f"text: {summary(bare)}; difference of medians "
                  + (f"{statistics.median(ours) - statistics.median(bare):.0f} ms" if ours
                     else "none"))
        watcher.done = True
    finally:
        stop(keyboard, timeout=5)
        server.close()


if __name__ == "__main__":
    main()
