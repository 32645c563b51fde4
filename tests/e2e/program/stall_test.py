#!/usr/bin/env python3
"""The real program whose web process stalls as it starts (stopped with SIGSTOP at a point of the
start): the address copied next is still requested, through a fresh process, and the caption
follows. Prints the time from each copy to its request."""
import os
import signal
import sys
import threading
import time
import unittest

from kumoyari_testing.disturb import Staller
from kumoyari_testing.processes import stop, web_processes
from kumoyari_testing.program import PHRASE, PROMPT, ProgramOnX

from program_test import PAGES

# A hang guard only: a stalled start held every copy for as long as it stalled.
GUARD_S = 20.0


class StallTest(ProgramOnX):
    PAGES = PAGES

    def start(self, **staller):
        self.proc = super().start()
        self.staller = Staller(self.proc.pid, **staller)
        self.addCleanup(self.end, self.proc, self.staller)

    def end(self, proc, staller):
        staller.finish()
        stop(proc)
        self.clear_clipboard()

    def follow(self, path, what):
        """Copies the page's address; the seconds until the program requested it."""
        began = time.monotonic()
        self.copy(f"{self.base}{path}")
        self.wait_for(lambda: self.requests(path) >= 1, f"the request of {path}", GUARD_S)
        took = time.monotonic() - began
        print(f"\n{what}: copy to request {took:.2f} s", file=sys.stderr, flush=True)
        return took

    def check_followed(self, window, path, what):
        self.follow(path, what)
        self.wait_for(lambda: self.caption(window) == PHRASE, "the phrase caption", GUARD_S)
        self.assertEqual(self.requests(path), 1)
        self.assertEqual(len(self.windows()), 1)

    def test_a_copy_is_followed_whenever_the_first_web_process_stalls(self):
        # When the first web process is stopped, counted from exec or the window mapped.
        for point in ("as it appears", "as the window maps", "0.1 s after the window maps",
                      "0.5 s after the window maps"):
            with self.subTest(point=point):
                self.start(at_sight=point == "as it appears")
                try:
                    window = self.main_window()
                    if point != "as it appears":
                        delay = {"as the window maps": 0, "0.1 s after the window maps": 0.1,
                                 "0.5 s after the window maps": 0.5}[point]
                        time.sleep(delay)
                        # The window may map before the process it starts appears.
                        self.wait_for(lambda: web_processes(self.proc.pid), "a web process",
                                      GUARD_S)
                        self.staller.stop_now()
                    time.sleep(1.0)
                    path = f"/page.html?{point.replace(' ', '-')}"
                    self.check_followed(window, path, f"stopped {point}")
                    self.assertTrue(self.staller.stopped)
                finally:
                    self.end(self.proc, self.staller)

    def test_a_copy_is_followed_when_the_process_stalls_on_the_first_address(self):
        # The first address, copied before the start, stops the web process once it is asked.
        stalled = threading.Event()

        def stop_on_first(path):
            if path == "/page.html?first" and not stalled.is_set():
                stalled.set()
                self.staller.stop_now()

        self.server.on_request = stop_on_first
        self.copy(f"{self.base}/page.html?first")
        self.start(at_sight=False)
        window = self.main_window()
        self.wait_for(stalled.is_set, "the first address's request", GUARD_S)
        time.sleep(0.3)
        self.check_followed(window, "/other.html", "stopped on the first address")

    def test_a_reload_after_a_crash_whose_process_stalls_is_ended_and_tried_again(self):
        self.start(at_sight=False)
        self.main_window()
        self.follow("/page.html?reloaded", "the page before its process is killed")
        time.sleep(0.5)
        webs = web_processes(self.proc.pid)
        self.assertTrue(webs)
        # Seen already: only the process that comes for the reload is stopped.
        time.sleep(0.1)
        self.staller.at_sight = True
        began = time.monotonic()
        for web in webs:
            os.kill(web, signal.SIGKILL)
        self.wait_for(lambda: self.staller.stopped, "the reload's process to be stopped", GUARD_S)
        self.wait_for(lambda: self.requests("/page.html?reloaded") >= 2,
                      "the page to be asked for again", GUARD_S)
        took = time.monotonic() - began
        print(f"\nreload's process stopped: the page asked for again {took:.2f} s after the "
              f"crash", file=sys.stderr, flush=True)
        self.assertEqual(len(self.staller.stopped), 1)

    def test_a_start_that_is_only_slow_ends_up_showing_the_page(self):
        # Every web process stops for 3 s as it appears: the bound grows past it.
        self.start(every=True, hold=3.0)
        window = self.main_window()
        self.wait_for(lambda: self.caption(window) == PROMPT, "the prompt caption", GUARD_S)
        time.sleep(1.0)
        self.check_followed(window, "/page.html?slow", "every process slow for 3 s")
        print(f"web processes started: {len(self.staller.seen)}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
