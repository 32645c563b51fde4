#!/usr/bin/python3
"""The real program in a headless Wayland compositor (run through with-wayland.sh): it picks the
clipboard the compositor lets it watch, and follows what a Wayland program (wl-copy) copies while
a third window has the focus: through data control on sway and KWin, through mutter's bridge to
XWayland on mutter. A local web server sees what is followed."""
import glob
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from kumoyari_testing import clipboard
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import descendants, stat_fields, stop
from kumoyari_testing.program import PHRASE, PROMPT
from kumoyari_testing.waiting import wait_for
from kumoyari_testing.xserver import SlowX

from Xlib import X, Xatom, display, error, protocol

EXE = os.environ["KUMOYARI_EXE"]
COMPOSITOR = os.environ["KUMOYARI_COMPOSITOR"]
# The compositors whose tests need data control; mutter has none.
NEEDS_DATA_CONTROL = {"sway", "kwin"}
# A page that says how many device pixels it has for a CSS pixel.
RATIO = "<title>ratio</title><script>fetch('/ratio?' + devicePixelRatio)</script>"
# Evdev key codes, as mutter's virtual keyboard takes them.
CTRL, Q, RETURN = 29, 16, 28


def expected_data_control():
    """The data-control global the program must watch through, as the compositor lists them:
    the standard one where offered, else wlroots' own; None where neither is."""
    listing = subprocess.run(["wayland-info"], capture_output=True, text=True, check=True).stdout
    offered = set(re.findall(r"interface: '([^']+)'", listing))
    for name in ("ext_data_control_manager_v1", "zwlr_data_control_manager_v1"):
        if name in offered:
            return name
    if COMPOSITOR in NEEDS_DATA_CONTROL:
        raise AssertionError(f"{COMPOSITOR} offers no data-control protocol")
    return None


def expected_clipboard():
    """What the program must say it watches here."""
    protocol_name = expected_data_control()
    return (f"the Wayland clipboard through {protocol_name}" if protocol_name
            else "the X11 CLIPBOARD on ")


class Owners(clipboard.Owners):
    """Wayland programs' copies (wl-copy). Headless mutter's seat has no keyboard, and without
    one no Wayland client can take its clipboard: there a remote-desktop session of our own adds
    a virtual one first."""

    def __init__(self):
        super().__init__(wayland=True)
        self.keyboard = None
        if COMPOSITOR == "mutter":
            self.keyboard = subprocess.Popen([os.environ["KUMOYARI_MUTTER_KEYBOARD"]],
                                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             text=True)
            if self.keyboard.stdout.readline().strip() != "ready":
                raise AssertionError("mutter gave no virtual keyboard")

    def wl_copy(self, text, mime=None):
        """On mutter wl-copy takes the clipboard only once its surface has the keyboard's focus,
        which a window mapping at that moment (the program's, after a start or a crash) may take
        first: there a copy that X clients do not see within a few seconds is made again."""
        if COMPOSITOR != "mutter" or mime is not None:
            return super().wl_copy(text, mime)
        for _ in range(5):
            owner = super().wl_copy(text)
            if wait_for(lambda: x_clipboard() == text, "the copy to reach X", 3, poll=0.2,
                        quiet=True):
                return owner
            stop(owner, timeout=5)
            self.procs.remove(owner)
        raise AssertionError(f"wl-copy did not take mutter's clipboard in 5 tries: {text}")

    def end(self):
        super().end()
        if self.keyboard is not None:
            stop(self.keyboard, timeout=5)
            self.keyboard.stdin.close()
            self.keyboard.stdout.close()
            self.keyboard = None


def x_clipboard():
    """The CLIPBOARD's text as X clients see it."""
    return subprocess.run(["timeout", "2", "xclip", "-o", "-selection", "clipboard"],
                          capture_output=True, text=True).stdout


def x_window(name, every=False):
    """The client's own X window of that title, as the window manager lists its managed windows
    (or all of them). Never a frame: mutter may draw frames in a client of its own, whose
    windows carry the title of the window they frame."""
    x = display.Display()
    try:
        root = x.screen().root
        clients = root.get_full_property(x.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        net_name, utf8 = x.intern_atom("_NET_WM_NAME"), x.intern_atom("UTF8_STRING")
        found = []
        for wid in clients.value if clients else []:
            window = x.create_resource_object("window", wid)
            try:
                # One request, so that a title changing meanwhile is not read half old.
                prop = window.get_property(net_name, utf8, 0, 1 << 16)
                title = prop.value.decode(errors="replace") if prop else window.get_wm_name()
            except error.XError:
                continue  # gone meanwhile
            if title == name:
                found.append(int(wid))
    finally:
        x.close()
    return found if every else (found[0] if found else None)


def focus(window, name):
    """Gives an X window the keyboard focus, the compositor's way."""
    if COMPOSITOR == "sway":
        sockets = glob.glob(os.path.join(os.environ["XDG_RUNTIME_DIR"], "sway-ipc.*.sock"))
        subprocess.run(["swaymsg", "-s", sockets[0], f'[title="^{name}$"] focus'],
                       capture_output=True, check=True)
    else:
        subprocess.run(["xdotool", "windowactivate", str(window)], capture_output=True)


def active_x_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout
    return int(out) if out.strip().isdigit() else None


def report_boxes(said):
    """The open report boxes (titled with the application's title), where they can be seen from
    outside: sway lists its windows; mutter lists none of a Wayland client, and there the
    program's own debug lines say how many it showed and closed."""
    if COMPOSITOR == "sway":
        sockets = glob.glob(os.path.join(os.environ["XDG_RUNTIME_DIR"], "sway-ipc.*.sock"))
        tree = json.loads(subprocess.run(["swaymsg", "-s", sockets[0], "-t", "get_tree"],
                                         capture_output=True, check=True, text=True).stdout)
        stack, boxes = [tree], []
        while stack:
            node = stack.pop()
            if node.get("name") == "kumoyari" and node.get("type") in ("con", "floating_con"):
                boxes.append(node["id"])
            stack += node.get("nodes", []) + node.get("floating_nodes", [])
        return boxes
    return list(range(said.count(": a report is shown") - said.count(": the report is closed")))


def close_report_box(box, keyboard):
    """Closes it as the user would: sway's kill, as its close button; on mutter Return on the
    keyboard of the box, which has the focus."""
    if COMPOSITOR == "sway":
        sockets = glob.glob(os.path.join(os.environ["XDG_RUNTIME_DIR"], "sway-ipc.*.sock"))
        subprocess.run(["swaymsg", "-s", sockets[0], f"[con_id={box}] kill"],
                       capture_output=True, check=True)
        return
    type_keys(keyboard, [RETURN])


def type_keys(keyboard, codes):
    """Presses the keys on mutter's virtual keyboard, holding each until the last is pressed."""
    for action, code in [("press", c) for c in codes] + [("release", c) for c in reversed(codes)]:
        keyboard.stdin.write(f"{action} {code}\n")
        keyboard.stdin.flush()
        if keyboard.stdout.readline().strip() != "done":
            raise AssertionError("mutter's keyboard did not type")


class WaylandProgramTest(unittest.TestCase):
    def setUp(self):
        self.server = Pages(default=lambda path: RATIO if path == "/ratio.html"
                            else f"<title>{path}</title>")
        self.base = self.server.base
        self.owners = Owners()
        self.stderr = tempfile.TemporaryFile("w+")
        self.proc = None
        self.focus = None

    def start(self, **changes):
        """Starts the program; a change of None removes that variable from its environment."""
        env = dict(os.environ, G_MESSAGES_DEBUG="kumoyari")
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.proc = subprocess.Popen([EXE], env=env, stderr=self.stderr)
        line = wait_for(lambda: next((l for l in self.said().splitlines()
                                      if ": watching " in l), None),
                        "the line naming the clipboard")
        # A window that maps takes the keyboard focus, which a Wayland program copying on
        # mutter needs: a copy made just before would be lost to the test, not to the program.
        wait_for(lambda: ": the window is mapped" in self.said(), "the window to map")
        return line

    def tearDown(self):
        self.owners.end()
        for proc in (self.proc, self.focus):
            if proc is not None and proc.poll() is None:
                # The program passes it on to its window's process, and ends once that has.
                proc.terminate()
                proc.wait()
        self.stderr.close()
        self.server.close()

    def said(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def diagnosis(self):
        """What the clipboard holds as X clients see it, the open reports, what was requested
        and what the program said."""
        clip = subprocess.run(["timeout", "5", "xclip", "-o", "-selection", "clipboard"],
                              capture_output=True, text=True)
        try:
            boxes = report_boxes(self.said())
        except Exception as e:  # noqa: BLE001 - a diagnosis must not hide the failure
            boxes = repr(e)
        return (f"X clipboard {clip.stdout!r} {clip.stderr.strip()!r}, reports {boxes}, "
                f"requests {self.server.requests}, program said {self.said()[-1500:]!r}")

    def count(self, path):
        return self.server.requests.count(path)

    def test_follows_what_another_program_copies_while_a_third_has_the_focus(self):
        line = self.start()
        self.assertIn(expected_clipboard(), line)
        self.assertEqual(self.said().count(": watching "), 1)
        # The window is up once the first tick has asked for the home page; then another window
        # takes the focus from it.
        time.sleep(3)
        thief_said = tempfile.TemporaryFile(mode="w+")
        starts = []

        def thief_window():
            # An X client that could not reach the display (XWayland still starting) is started
            # again; what it said goes into the failure.
            if self.focus is None or (self.focus.poll() is not None and
                                      time.monotonic() - starts[-1] > 1.0):
                self.focus = subprocess.Popen(["xmessage", "-name", "focus-thief", "focus"],
                                              stderr=thief_said)
                starts.append(time.monotonic())
            return x_window("focus-thief")

        def thief_diagnosis():
            thief_said.seek(0)
            return f"started {len(starts)} times; it said: {thief_said.read()!r}"
        thief = wait_for(thief_window, "the other window", diagnosis=thief_diagnosis)
        thief_said.close()

        def focused():
            focus(thief, "focus-thief")
            return active_x_window() == thief
        wait_for(focused, "the other window to take the focus")

        page, other = f"{self.base}/page", f"{self.base}/other"
        self.owners.copy(page)
        wait_for(lambda: self.count("/page") == 1, "the copied address to be followed", 60,
                 self.diagnosis)
        # The same text again, from a new owner, is not followed; another text is, and then
        # the first again (A, B, A).
        self.owners.copy(page)
        time.sleep(2)
        self.assertEqual(self.count("/page"), 1)
        self.owners.copy(other)
        wait_for(lambda: self.count("/other") == 1, "a second address to be followed")
        self.owners.copy(page)
        wait_for(lambda: self.count("/page") == 2, "the first address to be followed again")
        self.assertIsNone(self.proc.poll())


    def test_an_owner_that_never_hands_over_is_reported_once_and_the_next_copy_followed(self):
        """The next copy is followed while the report is still open (ticks go on under it), and
        again after the report is closed. KWin's windows can be neither listed nor closed from
        outside here, so there the report itself is not looked at."""
        self.start()
        time.sleep(3)
        if COMPOSITOR == "mutter":
            # No data control here: the hung owner is an X client.
            hung = [os.environ["KUMOYARI_X_OWNER"], "hang"]
        else:
            hung = [os.environ["KUMOYARI_WAYLAND_OWNER"], "hang", f"{self.base}/never"]
        owner = subprocess.Popen(hung, stdout=subprocess.PIPE, text=True)
        self.owners.procs.append(owner)
        if COMPOSITOR != "mutter":
            # An owner that never started would leave nothing to test.
            self.assertEqual(owner.stdout.readline().strip(),
                             f"owning through {expected_data_control()}",
                             "the hung owner did not take the clipboard")
        if COMPOSITOR == "kwin":
            time.sleep(3)
        else:
            wait_for(lambda: report_boxes(self.said()), "the report")
            time.sleep(2)
            self.assertEqual(len(report_boxes(self.said())), 1, "one report, not one per tick")

        self.owners.copy(f"{self.base}/under")
        wait_for(lambda: self.count("/under") == 1, "a copy under the report to be followed", 60,
                 self.diagnosis)
        self.assertEqual(self.count("/never"), 0)
        if COMPOSITOR != "kwin":
            self.assertEqual(len(report_boxes(self.said())), 1, "the report stays until closed")

            def closed():
                # Asked again while it stays: a loaded window manager may drop the first request.
                for box in report_boxes(self.said()):
                    close_report_box(box, self.owners.keyboard)
                    time.sleep(0.5)
                return not report_boxes(self.said())
            wait_for(closed, "the report to close", 60)
            self.owners.copy(f"{self.base}/after")
            wait_for(lambda: self.count("/after") == 1, "the next copy to be followed")
        self.assertIsNone(self.proc.poll())


    @unittest.skipUnless(COMPOSITOR in NEEDS_DATA_CONTROL, "X11's are tested under Xvfb")
    def test_a_copy_marked_secret_is_never_requested_and_the_same_text_unmarked_is(self):
        self.start()
        time.sleep(3)

        def mark(path, hint):
            owner = subprocess.Popen([os.environ["KUMOYARI_WAYLAND_OWNER"], "late", "0",
                                      self.base + path, "--hint", hint],
                                     stdout=subprocess.PIPE, text=True)
            self.owners.procs.append(owner)
            self.assertEqual(owner.stdout.readline().strip(),
                             f"owning through {expected_data_control()}",
                             "the marking owner did not take the clipboard")

        # Marked otherwise, the same owner's text is followed: it can be read.
        mark("/public", "public")
        wait_for(lambda: self.count("/public") == 1, "the copy marked public", 60, self.diagnosis)
        secret = "/secret?token=hunter2"
        mark(secret, "secret")
        time.sleep(2.5)
        self.assertEqual(self.count(secret), 0, "the secret was requested")
        self.owners.copy(self.base + secret)
        wait_for(lambda: self.count(secret) == 1, "the same text copied unmarked", 60,
                 self.diagnosis)
        self.assertEqual(self.said().count("left unread what a password manager marked secret"),
                         1, self.said())
        self.assertNotIn("hunter2", self.said())
        self.assertIsNone(self.proc.poll())

    @unittest.skipUnless(COMPOSITOR == "sway", "one compositor with data control is enough")
    def test_the_users_gdk_backend_picks_the_window_and_data_control_still_watches(self):
        line = self.start(GDK_BACKEND="x11")
        self.assertIn(expected_clipboard(), line)
        wait_for(lambda: x_window(PROMPT), "the window, an X window through XWayland")
        self.owners.copy(f"{self.base}/x11")
        wait_for(lambda: self.count("/x11") == 1, "the copy to be followed")

    def window_process(self):
        for pid, name in descendants(self.proc.pid).items():
            try:
                if name == "kumoyari" and int(stat_fields(pid)[1]) == self.proc.pid:
                    return pid
            except OSError:
                pass
        return None

    def ratio(self):
        """What the page said of its device pixels, once it has."""
        said = [r for r in self.server.requests if r.startswith("/ratio?")]
        return said[-1].split("?", 1)[1] if said else None

    @unittest.skipUnless(COMPOSITOR == "mutter", "only mutter lacks data control")
    def test_on_mutter_the_window_is_native_and_sharp_and_every_copy_is_followed(self):
        line = self.start()
        self.assertIn("the X11 CLIPBOARD on ", line)
        self.assertIn("the window is drawn through Wayland", self.said())
        scale = float(os.environ["KUMOYARI_MUTTER_SCALE"])
        # A Wayland program's copy, through mutter's bridge to XWayland.
        self.owners.copy(f"{self.base}/ratio.html")
        wait_for(self.ratio, "the page to say its pixel ratio", 60, self.diagnosis)
        print(f"\nat scale {scale:g} a page's devicePixelRatio is {self.ratio()}", flush=True)
        if scale == int(scale):
            self.assertEqual(float(self.ratio()), scale)
        else:
            # Drawn at least as densely as the monitor shows it: never enlarged, so never blurred.
            self.assertGreaterEqual(float(self.ratio()), scale)
        # The window is a Wayland surface: XWayland has no window of the program.
        self.assertIsNone(x_window(PHRASE))
        self.assertIsNone(x_window(PROMPT))
        # An X program's copy.
        self.owners.xclip(f"{self.base}/from-x")
        wait_for(lambda: self.count("/from-x") == 1, "an X program's copy", 60, self.diagnosis)

        # A crash of the engine's code brings the window back, native again.
        old = self.window_process()
        os.kill(old, signal.SIGABRT)
        wait_for(lambda: self.window_process() not in (None, old), "a new window", 60,
                 self.diagnosis)
        wait_for(lambda: ": the window is mapped" in self.said().split("starting it again")[-1],
                 "the new window to map", 60, self.diagnosis)
        self.owners.copy(f"{self.base}/after-the-crash")
        wait_for(lambda: self.count("/after-the-crash") == 1, "a copy after the crash", 60,
                 self.diagnosis)
        self.assertIsNone(x_window(PHRASE))

        # Ctrl+Q on the window's keyboard ends it with 0, as its close button does.
        type_keys(self.owners.keyboard, [CTRL, Q])
        self.assertEqual(self.proc.wait(timeout=30), 0)

    @unittest.skipUnless(COMPOSITOR == "mutter", "only mutter lacks data control")
    def test_an_xwayland_that_answers_late_holds_neither_the_window_nor_the_next_copy(self):
        # As GNOME starts XWayland for its first X client, which takes it a while.
        slow = SlowX(os.environ["DISPLAY"], 3.0)
        self.addCleanup(slow.close)
        began = time.monotonic()
        self.start(DISPLAY=slow.display)
        wait_for(lambda: ": load Ask: " in self.said(), "the first tick's start page", 60,
                 self.diagnosis)
        first_tick = time.monotonic() - began
        self.assertFalse(slow.answered, "the window waited for the X server")
        self.owners.copy(f"{self.base}/once-it-answers")
        wait_for(lambda: self.count("/once-it-answers") == 1, "the copy, once the server answers",
                 60, self.diagnosis)
        print(f"\nan X server answering after 3 s: first tick {first_tick:.2f} s after the start,"
              f" copy followed {time.monotonic() - began:.2f} s after it", flush=True)

    @unittest.skipUnless(COMPOSITOR == "mutter", "only mutter lacks data control")
    def test_without_data_control_or_xwayland_it_says_why_and_the_window_stays(self):
        self.assertIsNone(expected_data_control(), "mutter offers data control now")
        line = self.start(DISPLAY=None, XAUTHORITY=None)
        self.assertIn("no clipboard: the Wayland compositor offers no data-control protocol", line)
        self.assertIn("no X display (XWayland)", line)
        time.sleep(3)
        self.assertIsNone(self.proc.poll())


if __name__ == "__main__":
    unittest.main()
