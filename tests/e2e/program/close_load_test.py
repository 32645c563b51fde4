#!/usr/bin/python3
"""Every close ends the program on a busy machine. Fresh programs, each on an X server of its
own and with the session bus of the test (GTK's accessibility bridge on, as on a desktop), are
closed with WM_DELETE_WINDOW and no timestamp half a second after a page has loaded, and half a
second after the request of a page that is still loading, with two busy loops beside."""
import unittest

from kumoyari_testing.closing import close_once
from kumoyari_testing.xserver import BusyLoops

TRIES = 50


class CloseUnderLoadTest(unittest.TestCase):
    def test_every_close_ends_the_program_with_zero(self):
        busy = BusyLoops(2)
        self.addCleanup(busy.stop)
        for after, page in (("loaded", "/closing.html"), ("request", "/loading.html")):
            with self.subTest(after=after, page=page):
                seen = []
                codes = [close_once(attempt, after, page, report=seen.append)
                         for attempt in range(TRIES)]
                print(f"closing after {page}'s {after}:", *seen, sep="\n  ", flush=True)
                missed = [line for line, code in zip(seen, codes) if code != 0]
                self.assertEqual(missed, [], f"{len(missed)} of {TRIES} closes")


if __name__ == "__main__":
    unittest.main(verbosity=2)
