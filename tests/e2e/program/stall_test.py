#!/usr/bin/env python3
"""The real program whose web process stalls as it starts (stopped with SIGSTOP at a point of the
start): the address copied next is still requested, through a fresh process, and the caption
follows. Prints the time from each copy to its request."""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test as program  # noqa: E402
from program_test import PHRASE, PROMPT, Server, descendants, end, wait_for  # noqa: E402

from Xlib import display  # noqa: E402

EXE = os.environ["KUMOYARI_EXE"]
# A hang guard only: a stalled start held every copy for as long as it stalled.
GUARD_S = 20.0


def web_processes(pid):
    return [p for p, name in descendants(pid).items() if name == "WebKitWebProces"]


class Staller:
    """Stops the program's web processes with SIGSTOP: the first one, or every one, as soon as it
    appears or on demand; lets each go again after `hold` seconds if given."""

    def __init__(self, pid, every=False, at_sight=True, hold=None):
        self.pid, self.every, self.at_sight, self.hold = pid, every, at_sight, hold
        self.stopped, self.seen = [], set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.done.is_set():
            for web in web_processes(self.pid):
                if web in self.seen:
                    continue
                self.seen.add(web)
                if self.at_sight and (self.every or not self.stopped):
                    self.stop(web)
            time.sleep(0.005)

    def stop(self, web):
        try:
            os.kill(web, signal.SIGSTOP)
        except ProcessLookupError:
            return
        self.stopped.append(web)
        if self.hold is not None:
            threading.Timer(self.hold, self.cont, (web,)).start()

    def stop_now(self):
        """Stops the web processes running now; how many."""
        webs = web_processes(self.pid)
        for web in webs:
            self.seen.add(web)
            self.stop(web)
        return len(webs)

    @staticmethod
    def cont(web):
        try:
            os.kill(web, signal.SIGCONT)
        except ProcessLookupError:
            pass

    def finish(self):
        self.done.set()
        self.thread.join()
        # Stopped processes the program has not ended yet go with it; let them go first.
        for web in self.stopped:
            self.cont(web)


class StallTest(unittest.TestCase):
    # Borrowed: the clipboard owner, the window and its caption as the program test reads them.
    copy = program.ProgramTest.copy
    windows = program.ProgramTest.windows
    main_window = program.ProgramTest.main_window
    caption = program.ProgramTest.caption
    clear_clipboard = program.ProgramTest.clear_clipboard
    requests = program.ProgramTest.requests

    def setUp(self):
        self.server = Server()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.x = display.Display()
        self.owners = []

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        self.clear_clipboard()
        self.x.close()

    def start(self, **staller):
        self.proc = subprocess.Popen([EXE])
        self.staller = Staller(self.proc.pid, **staller)
        self.addCleanup(self.end, self.proc, self.staller)

    def end(self, proc, staller):
        staller.finish()
        end(proc)
        self.clear_clipboard()

    def follow(self, path, what):
        """Copies the page's address; the seconds until the program requested it."""
        began = time.monotonic()
        self.copy(f"{self.base}{path}")
        wait_for(lambda: self.requests(path) >= 1, f"the request of {path}", GUARD_S)
        took = time.monotonic() - began
        print(f"\n{what}: copy to request {took:.2f} s", file=sys.stderr, flush=True)
        return took

    def check_followed(self, window, path, what):
        self.follow(path, what)
        wait_for(lambda: self.caption(window) == PHRASE, "the phrase caption", GUARD_S)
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
                        wait_for(lambda: web_processes(self.proc.pid), "a web process", GUARD_S)
                        self.staller.stop_now()
                    time.sleep(1.0)
                    path = f"/page.html?{point.replace(' ', '-')}"
                    self.check_followed(window, path, f"stopped {point}")
                    self.assertTrue(self.staller.stopped)
                finally:
                    self.doCleanups()

    def test_a_copy_is_followed_when_the_process_stalls_on_the_first_address(self):
        # The first address, copied before the start, stops the web process once it is asked.
        stalled = threading.Event()
        server_stop = self.server.RequestHandlerClass.do_GET

        def stop_on_first(handler):
            if handler.path == "/page.html?first" and not stalled.is_set():
                stalled.set()
                self.staller.stop_now()
            server_stop(handler)

        self.server.RequestHandlerClass = type("Stalling", (self.server.RequestHandlerClass,),
                                               {"do_GET": stop_on_first})
        self.copy(f"{self.base}/page.html?first")
        self.start(at_sight=False)
        window = self.main_window()
        wait_for(stalled.is_set, "the first address's request", GUARD_S)
        time.sleep(0.3)
        self.check_followed(window, "/other.html", "stopped on the first address")

    def test_a_start_that_is_only_slow_ends_up_showing_the_page(self):
        # Every web process stops for 3 s as it appears: the bound grows past it.
        self.start(every=True, hold=3.0)
        window = self.main_window()
        wait_for(lambda: self.caption(window) == PROMPT, "the prompt caption", GUARD_S)
        time.sleep(1.0)
        self.check_followed(window, "/page.html?slow", "every process slow for 3 s")
        print(f"web processes started: {len(self.staller.seen)}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
