#!/usr/bin/env python3
"""A load shows while it runs: the line along the top of the view, read from the window's pixels,
and the pointer over the page, read from the X server, from the copy until the page has finished,
failed or been stopped."""
import socket
import subprocess
import threading
import time
import unittest

from kumoyari_testing.program import PROMPT, ProgramOnX
from Xlib import X


def accent(pixel):
    """The theme's accent blue, light or dark; no page here draws it."""
    blue, green, red = pixel[0], pixel[1], pixel[2]
    return blue > 140 and blue - red > 100 and blue > green


class DroppingServer:
    """Reads requests and answers none until told to drop them: a load that fails. Every
    connection is dropped, also one the engine opens ahead of its request or to try again."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/dropped.html"
        self.requested, self.drop = threading.Event(), threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._hold, args=(connection,), daemon=True).start()

    def _hold(self, connection):
        with connection:
            connection.settimeout(0.05)
            while not self.drop.is_set():
                try:
                    if not connection.recv(4096):
                        return
                    self.requested.set()
                except socket.timeout:
                    pass

    def close(self):
        self.drop.set()
        self.listener.close()


class ProgressTest(ProgramOnX):
    PAGES = {"/page.html": "<title>page</title><p>a page</p>"}
    HELD = ("/held.html",)

    def setUp(self):
        super().setUp()
        self.xfixes = self.x.xfixes_query_version()
        if "before_the_start" in self._testMethodName:
            return
        self.proc = self.start()
        self.window = self.main_window()
        self.wait_for(lambda: self.caption(self.window) == PROMPT, "the first tick")
        # The start page the first tick loads shows the line while it loads, too.
        self.wait_for(lambda: self.line() == 0, "the line to go once the start page came")
        # The pointer over the page, where the plain arrow would be.
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window.id), "400", "300"],
                       check=True)

    def line(self):
        """How many pixels of the window's top three rows are the line's."""
        width = self.window.get_geometry().width
        image = self.window.get_image(0, 0, width, 3, X.ZPixmap, 0xffffffff)
        data = image.data
        return sum(accent(data[i:i + 4]) for i in range(0, len(data), 4))

    def pointer(self):
        """The pointer's picture as the server shows it: its size, hot spot and pixels."""
        image = self.x.xfixes_get_cursor_image(self.window)
        return (image.width, image.height, image.xhot, image.yhot, tuple(image.cursor_image))

    def nudge(self):
        # The server tells of a pointer's change as it moves.
        subprocess.run(["xdotool", "mousemove_relative", "--", "1", "1"], check=True)

    def test_a_held_page_shows_the_line_and_the_progress_pointer_until_it_is_released(self):
        self.nudge()
        arrow = self.pointer()
        self.follow("/held.html")
        self.wait_for(lambda: self.line() > 0, "the line while the page is held")
        self.nudge()
        busy = self.wait_for(lambda: (lambda now: now if now != arrow else None)(self.pointer()),
                             "the progress pointer")
        self.server.released.set()
        self.wait_for(lambda: self.line() == 0, "the line to go once the page came")
        self.nudge()
        # The page's own arrow, which it may not have set before the copy.
        self.wait_for(lambda: self.pointer() != busy, "the progress pointer to go")

    def start_with_held_copy(self):
        self.copy(f"{self.base}/held.html")
        self.proc = self.start()
        self.window = self.main_window()
        self.wait_for(lambda: self.requests("/held.html") == 1, "the copy's request")
        self.wait_for(lambda: self.line() > 0, "the line while the page is held")

    def test_an_address_copied_before_the_start_keeps_its_line(self):
        # The first tick asks for the start page and the copy at once, while the window's empty
        # page may still be on its way: their ends come after the copy was asked for, and are
        # not the copy's.
        self.start_with_held_copy()
        for _ in range(30):
            self.assertGreater(self.line(), 0, "the line went while the page was held")
            time.sleep(0.05)
        self.server.released.set()
        self.wait_for(lambda: self.line() == 0, "the line to go once the page came")

    def test_escape_stops_an_address_copied_before_the_start(self):
        # The copy's load starts under the empty page's address, and its stop fails under its own.
        self.start_with_held_copy()
        self.escape()
        self.wait_for(lambda: self.line() == 0, "the line to go when the load is stopped")
        self.wait_for(lambda: "/held.html" in self.server.dropped, "the load to be stopped")

    def escape(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.window.id)], check=True)
        subprocess.run(["xdotool", "key", "--window", str(self.window.id), "Escape"], check=True)

    def test_a_failed_load_ends_the_line(self):
        server = DroppingServer()
        self.addCleanup(server.close)
        self.copy(server.url)
        self.wait_for(server.requested.is_set, "the request")
        self.wait_for(lambda: self.line() > 0, "the line while the server is silent")
        server.drop.set()
        self.wait_for(lambda: self.line() == 0, "the line to go with the failure")

    def test_escape_stops_the_load_and_the_line(self):
        self.follow("/held.html")
        self.wait_for(lambda: self.line() > 0, "the line while the page is held")
        self.escape()
        self.wait_for(lambda: self.line() == 0, "the line to go when the load is stopped")
        self.wait_for(lambda: "/held.html" in self.server.dropped, "the load to be stopped")


if __name__ == "__main__":
    unittest.main(verbosity=2)
