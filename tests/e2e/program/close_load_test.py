#!/usr/bin/python3
"""Every close ends the program on a busy machine, from the first second of its window. Fresh
programs, each on an X server of its own with the environment of a plain shell (no session bus,
LANG=C.UTF-8), two busy loops beside them on two cores, are closed with WM_DELETE_WINDOW and no timestamp: a second
after the window appeared, on the start page; and half a second after the request of a page
copied a second after the window appeared."""
import os
import unittest

from kumoyari_testing.closing import close_once
from kumoyari_testing.xserver import BusyLoops

TRIES = 50


class CloseUnderLoadTest(unittest.TestCase):
    def test_every_close_ends_the_program_with_zero(self):
        # Two cores, as many as the loops: on a larger machine they would leave cores idle.
        cores = os.sched_getaffinity(0)
        os.sched_setaffinity(0, sorted(cores)[:2])
        self.addCleanup(os.sched_setaffinity, 0, cores)
        busy = BusyLoops(2)
        self.addCleanup(busy.stop)
        for after, delay in (("request", 0.5), ("start", 0.0)):
            with self.subTest(after=after):
                seen = []
                codes = [close_once(attempt, after, "/closing.html", delay, report=seen.append,
                                    first_tick=False, settle=1.0, bus=False)
                         for attempt in range(TRIES)]
                print(f"closing {delay} s after the {after}:", *seen, sep="\n  ", flush=True)
                missed = [line for line, code in zip(seen, codes) if code != 0]
                self.assertEqual(missed, [], f"{len(missed)} of {TRIES} closes")


if __name__ == "__main__":
    unittest.main(verbosity=2)
