#!/usr/bin/env python3
"""The desktop's light or dark style, told by a settings portal on a private session bus, as the
user sees it: the window's mean brightness. KUMOYARI_SHOT_DIR, when set, keeps the screenshots
of the start and failure pages in each style."""
import os
import subprocess
import tempfile
import time
import unittest

from Xlib import X, display

from kumoyari_testing.pages import dead_address
from kumoyari_testing.processes import descendants
from kumoyari_testing.desktop import Bus, Portal, Program, wait_for
from kumoyari_testing.program import exe

# Mean brightness between which a window shows a dark page, above which a light one. A window not
# yet drawn is black, and the view is white before its first page.
BLACK, DARK, LIGHT = 0.05, 0.3, 0.8


def mean_brightness(window):
    """The window's mean brightness as drawn now, from a sample of its pixels."""
    geometry = window.get_geometry()
    pixels = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap,
                              0xffffffff).data
    step = 4 * 7  # every seventh pixel, 4 bytes each: blue, green, red, unused
    count = len(pixels) // step
    total = sum(pixels[0::step]) + sum(pixels[1::step]) + sum(pixels[2::step])
    return total / (3 * 255 * max(count, 1))


class AppearanceTest(unittest.TestCase):
    def setUp(self):
        self.bus = Bus()
        self.portal = None
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.close()
        if self.portal:
            self.portal.close()
        self.bus.close()

    def start(self, **env):
        base = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        base.pop("GTK_THEME", None)
        self.program = Program({**base, **env})
        return self.program

    def wait_style(self, dark, what):
        """Until the window shows the style on two looks half a second apart."""
        program = self.program

        def shows():
            return BLACK < program.brightness() < DARK if dark else program.brightness() > LIGHT

        wait_for(lambda: shows() and not time.sleep(0.5) and shows(), what)

    def stays_light(self, asks=True):
        """Light once the portal was asked, and still a while after: an answer has had time."""
        if self.portal and asks:
            wait_for(self.portal.asked, "the program to ask the portal")
        self.wait_style(False, "the light style")
        time.sleep(1.5)
        self.assertGreater(self.program.brightness(), LIGHT)

    def keep(self, name):
        folder = os.environ.get("KUMOYARI_SHOT_DIR")
        if folder:
            self.program.shot(os.path.join(folder, name))

    def test_the_style_at_start(self):
        # (portal's arguments or None for no portal, environment, dark, what the portal is asked)
        cases = [
            (["--scheme", "1"], {}, True, "asked ReadOne"),
            (["--scheme", "2"], {}, False, "asked ReadOne"),
            (["--scheme", "0"], {}, False, "asked ReadOne"),
            # A portal of version 1 has only Read.
            (["--old", "--scheme", "1"], {}, True, "asked Read"),
            # The theme the user named wins.
            (["--scheme", "1"], {"GTK_THEME": "Adwaita"}, False, None),
            (None, {}, False, None),
        ]
        for args, env, dark, asked in cases:
            with self.subTest(args=args, env=env):
                try:
                    if args is not None:
                        self.portal = Portal(self.bus, *args)
                    self.start(**env)
                    if dark:
                        self.wait_style(True, "the dark style")
                    else:
                        self.stays_light(asks=asked is not None)
                    if asked:
                        self.assertIn(asked, self.portal.lines)
                    elif self.portal:
                        self.assertFalse(self.portal.asked())
                    print(f"{args} {env}: brightness {self.program.brightness():.3f},"
                          f" window mapped after {self.program.mapped:.2f} s,"
                          f" page in its style after {time.monotonic() - self.program.started:.2f} s",
                          flush=True)
                finally:
                    self.program.close()
                    self.program = None
                    if self.portal:
                        self.portal.close()
                        self.portal = None

    def test_a_dark_desktop_is_dark_from_the_first_frame(self):
        # Every frame from map to the start page settled, taken every 20 ms: none lighter than the
        # dark start page. (A portal that answers only after the start leaves the first frames
        # light: the silent portal's test.)
        self.portal = Portal(self.bus, "--scheme", "1")
        for run in range(3):
            with self.subTest(run=run):
                frames, seconds = self.frames_from_map()
                settled, brightest = frames[-1], max(frames)
                print(f"{len(frames)} frames over {seconds:.2f} s, brightest {brightest:.3f},"
                      f" start page {settled:.3f}", flush=True)
                self.assertTrue(BLACK < settled < DARK, settled)
                self.assertLessEqual(brightest, settled + 0.01)

    def frames_from_map(self):
        """The window's mean brightness, from its first frame until the dark start page has shown
        for a second, and the seconds from map that took: looked for and read with Xlib, every
        20 ms."""
        x = display.Display()
        pid_atom = x.intern_atom("_NET_WM_PID")
        env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        env.pop("GTK_THEME", None)
        home = tempfile.TemporaryDirectory(prefix="kumoyari-home-")
        process = subprocess.Popen([exe()], env={**env, "HOME": home.name})
        try:
            def mapped():
                # Named by the process that draws it, below the one started.
                ours = {process.pid, *descendants(process.pid)}
                for child in x.screen().root.query_tree().children:
                    pid = child.get_full_property(pid_atom, X.AnyPropertyType)
                    if pid and pid.value[0] in ours and \
                            child.get_attributes().map_state == X.IsViewable:
                        return child
                return None

            window = wait_for(mapped, "the window", poll=0.005)
            frames, dark_since, first = [], None, time.monotonic()
            deadline = first + 30
            while time.monotonic() < deadline:
                frames.append(mean_brightness(window))
                if BLACK < frames[-1] < DARK:
                    dark_since = dark_since or time.monotonic()
                    if time.monotonic() - dark_since > 1.0:
                        # Black is the window before GTK's first frame.
                        drawn = [f for f in frames if f > BLACK]
                        return drawn, time.monotonic() - first
                else:
                    dark_since = None
                time.sleep(0.02)
            self.fail(f"the start page never settled dark: {frames[-5:]}")
        finally:
            process.terminate()
            process.wait()
            x.close()
            home.cleanup()

    def test_no_session_bus_at_all(self):
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        self.program = Program(env)
        self.stays_light()

    def test_a_silent_portal_holds_nothing_and_a_late_answer_counts(self):
        self.portal = Portal(self.bus, "--silent", "--scheme", "1")
        self.start()
        wait_for(self.portal.asked, "the program to ask the portal")
        # The start page is drawn while the read waits for its answer.
        self.wait_style(False, "the start page while the portal says nothing")
        self.assertNotIn("answered", self.portal.lines)
        self.portal.tell("answer")
        self.wait_style(True, "the dark style once the portal answers")

    def test_follows_the_desktop_while_running_on_every_built_in_page(self):
        self.portal = Portal(self.bus, "--scheme", "0")
        self.start()
        self.stays_light()
        self.keep("start-page-light.png")
        self.portal.tell("set 1")
        self.wait_style(True, "the start page to turn dark")
        time.sleep(0.5)
        self.keep("start-page-dark.png")

        self.program.copy(dead_address())
        self.program.wait_changed("the failure page to be shown")
        self.assertTrue(BLACK < self.program.brightness() < DARK)
        self.keep("error-page-dark.png")
        self.portal.tell("set 2")
        self.wait_style(False, "the failure page to turn light")
        time.sleep(0.5)
        self.keep("error-page-light.png")
        self.portal.tell("set 1")
        self.wait_style(True, "the failure page to turn dark again")

        # The find bar, over the page's top right corner, follows too.
        subprocess.run(["xdotool", "key", "--window", self.program.window, "ctrl+f"], check=True)
        bar = (500, 56)
        wait_for(lambda: BLACK < self.program.brightness(bar) < DARK
                 and self.program.brightness(bar) != self.program.brightness((500, 400)),
                 "the find bar, dark")
        self.portal.tell("set 2")
        wait_for(lambda: self.program.brightness(bar) > 0.5, "the find bar, light")


if __name__ == "__main__":
    unittest.main()
