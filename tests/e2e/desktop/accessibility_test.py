#!/usr/bin/env python3
"""What a screen reader finds through AT-SPI, on a session bus of the test's own (which starts the
accessibility bus when the program asks for it): the window named by its caption and, where GTK
is 4.10 or newer, the text of the pages in it. GTK 4.8 gives no accessible inside the web view."""
import os
import sys
import unittest

from kumoyari_testing.pages import Pages, dead_address
from kumoyari_testing.desktop import Bus, Program, wait_for

PROMPT = "リンクを突き進むか、URLをさっさとクリップボードに送り込め！"
PHRASE = "おまえは漢（おとこ）か？そうなのか？"
PAGE = ("<title>a page</title><h1>Heading for the reader</h1>"
        "<p>A paragraph to be read aloud.</p><a href=/elsewhere>A link to follow</a>")

GTK = tuple(int(part) for part in os.environ["KUMOYARI_GTK_VERSION"].split(".")[:2])
PAGES_READ = GTK >= (4, 10)

BUS = Bus()
# libatspi finds the accessibility bus through the session bus it is given before it starts.
os.environ["DBUS_SESSION_BUS_ADDRESS"] = BUS.address
import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def texts(accessible, depth=0):
    """The names and the text of an accessible and of everything below it."""
    found = []
    if accessible is None or depth > 60:
        return found
    try:
        found.append(accessible.get_name() or "")
        text = accessible.get_text_iface()
        if text is not None:
            found.append(Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text)))
        for i in range(accessible.get_child_count()):
            found += texts(accessible.get_child_at_index(i), depth + 1)
    except gi.repository.GLib.Error:
        pass  # an accessible gone while it was read
    return found


def frames():
    """The top-level accessibles of the program's application."""
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() in PROGRAM.pids():
            found += [app.get_child_at_index(j) for j in range(app.get_child_count())]
    return found


def progress_bars(accessible, depth=0):
    """The progress bars at or below an accessible: (name, value)."""
    found = []
    if accessible is None or depth > 60:
        return found
    try:
        if accessible.get_role() == Atspi.Role.PROGRESS_BAR:
            value = accessible.get_value_iface()
            found.append((accessible.get_name(),
                          Atspi.Value.get_current_value(value) if value else None))
        for i in range(accessible.get_child_count()):
            found += progress_bars(accessible.get_child_at_index(i), depth + 1)
    except gi.repository.GLib.Error:
        pass
    return found


def read():
    return "\n".join(t for frame in frames() for t in texts(frame))


PROGRAM = None


class AccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global PROGRAM
        cls.pages = Pages({"/page.html": PAGE}, held=("/held.html",))
        env = {k: v for k, v in os.environ.items() if k not in ("NO_AT_BRIDGE", "GTK_A11Y")}
        PROGRAM = Program(env)

    @classmethod
    def tearDownClass(cls):
        PROGRAM.close()
        cls.pages.close()
        BUS.close()

    def wait_read(self, words, what):
        try:
            wait_for(lambda: all(w in read() for w in words), what)
        except AssertionError:
            self.fail(f"{what}; read instead:\n{read()}")

    def test_1_the_window_is_named_by_its_caption(self):
        wait_for(frames, "the program's window among the accessibles")
        names = [frame.get_name() for frame in frames()]
        wait_for(lambda: PROMPT in [frame.get_name() for frame in frames()],
                 f"the caption as the window's name (names: {names})")
        roles = [frame.get_role() for frame in frames()]
        self.assertTrue({Atspi.Role.FRAME, Atspi.Role.WINDOW} & set(roles), roles)

    def test_2_the_start_page_is_read(self):
        if not PAGES_READ:
            self.skipTest("GTK 4.8 gives no accessible inside the web view")
        self.wait_read(["kumoyari", "Copy an address"], "the start page's words")

    def test_3_a_page_is_read(self):
        PROGRAM.copy(self.pages.base + "/page.html")
        wait_for(lambda: PHRASE in [frame.get_name() for frame in frames()],
                 "the caption of a followed page")
        if not PAGES_READ:
            self.skipTest("GTK 4.8 gives no accessible inside the web view")
        self.wait_read(["Heading for the reader", "A paragraph to be read aloud.",
                        "A link to follow"], "the page's heading, paragraph and link")

    def test_4_a_failure_page_is_read(self):
        if not PAGES_READ:
            self.skipTest("GTK 4.8 gives no accessible inside the web view")
        PROGRAM.copy(dead_address())
        self.wait_read(["This page could not be opened", "Could not connect"],
                       "the failure page's words")

    def test_5_a_load_is_a_progress_bar_with_its_value(self):
        PROGRAM.copy(self.pages.base + "/held.html")
        shown = lambda: [bar for frame in frames() for bar in progress_bars(frame)]  # noqa: E731
        wait_for(lambda: "/held.html" in self.pages.requests, "the held page's request")
        # Read once a try: the start page's bar may come and go between two reads.
        name, value = wait_for(lambda: next((bar for bar in shown() if bar[1]), None),
                               "a progress bar while the page is held")
        self.assertEqual(name, "Loading")
        self.assertGreater(value, 0)
        self.assertLess(value, 1)
        self.pages.released.set()
        wait_for(lambda: not shown(), "the progress bar to go once the page came")


if __name__ == "__main__":
    print(f"GTK {GTK[0]}.{GTK[1]}: pages {'read' if PAGES_READ else 'not read (GTK 4.8)'}",
          file=sys.stderr)
    unittest.main()
