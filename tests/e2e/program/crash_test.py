#!/usr/bin/env python3
"""What no page and no fault of the engine may do: end the program for the user. Pages that use
what current sites use; a window whose process crashes; web processes that die as they start.
Prints the figures of each case."""
import os
import signal
import sys
import tempfile
import time
import unittest

from kumoyari_testing.disturb import Killer
from kumoyari_testing.pages import Page
from kumoyari_testing.processes import (cpu_seconds, running, stop,
                                        web_processes)
from kumoyari_testing.program import PROMPT, ProgramOnX

from feature_pages import FEATURES, PDF, SERVICE_WORKER
from program_test import PAGES

# How long a feature page may take, beside the other tests of a sanitizer build: a Debian 13
# web process was seen busy for over 20 s on the tiny WebAssembly page there (2 of 3 runs).
GUARD_S = 60.0


class CrashTest(ProgramOnX):
    PAGES = {**PAGES, **{f"/{name}": html for name, html in FEATURES.items()}, "/done": "",
             "/doc.pdf": Page(PDF, "application/pdf"),
             "/sw.js": Page(SERVICE_WORKER, "text/javascript")}

    def setUp(self):
        super().setUp()
        self.proc = self.start()

    def window_process(self, proc=None):
        return super().window_process(proc or self.proc)

    def done(self, name):
        return next((r.split("&", 1)[1] for r in self.server.requests
                     if r.startswith(f"/done?{name}&")), None)

    def test_pages_of_current_sites_keep_the_window_up_and_the_next_copy_is_followed(self):
        window = self.main_window()
        self.wait_for(lambda: self.caption(window) == PROMPT, "the first tick")
        process = self.window_process()
        results = []
        for name in [*FEATURES, "pdf"]:
            with self.subTest(feature=name):
                if name == "pdf":
                    self.follow("/doc.pdf")
                    time.sleep(1.5)  # the viewer's scripts run in the page
                    result = "shown"
                else:
                    self.follow(f"/{name}")
                    if name == "fullscreen":
                        time.sleep(0.5)
                        self.click(window)
                    self.wait_for(lambda: self.done(name), f"the {name} page to use it", GUARD_S)
                    result = self.done(name)
                results.append((name, result))
                self.assertIsNone(self.proc.poll(), "the program ended")
                self.assertEqual(self.window_process(), process, "the window's process ended")
                self.assertEqual([w.id for w in self.windows()], [window.id])
        self.follow("/page.html?after-the-features")
        print("\n" + "\n".join(f"{name:18} {result}" for name, result in results),
              file=sys.stderr)

    def test_a_view_transition_on_the_clipboard_at_the_start_and_copied_again(self):
        stop(self.proc)
        self.copy(f"{self.base}/view-transition?at-start")
        self.proc = self.start()
        window = self.main_window()
        self.wait_for(lambda: self.done("view-transition"), "the page to try its transition",
                      GUARD_S)
        process = self.window_process()
        self.follow("/view-transition?while-running")
        time.sleep(1.0)
        self.assertEqual(self.window_process(), process)
        self.follow("/page.html?after-transitions")
        self.assertEqual([w.id for w in self.windows()], [window.id])

    def crash_window(self, what):
        """Ends the window's process as a fault of the engine's code would; the seconds until a
        new window is mapped."""
        old = self.window_process()
        # SIGABRT, as a failed assertion of the engine's: the sanitizers' runtime turns a
        # SIGSEGV into an exit of its own.
        os.kill(old, signal.SIGABRT)
        began = time.monotonic()
        # The server may give the new window the old one's id: the process tells them apart.
        self.wait_for(lambda: self.window_process() not in (None, old),
                      f"a new window's process after {what}", GUARD_S)
        window = self.main_window(GUARD_S)
        took = time.monotonic() - began
        print(f"\n{what}: the window back in {took:.2f} s", file=sys.stderr, flush=True)
        return window, took

    def test_a_crashed_window_comes_back_without_the_text_it_followed(self):
        window = self.main_window()
        self.follow("/page.html?crashed")
        window, _ = self.crash_window("a crash")
        self.assertEqual(window.get_wm_class(), ("kumoyari", "kumoyari"))
        self.wait_for(lambda: self.caption(window) == PROMPT, "the new window's first tick")
        time.sleep(1.0)
        self.assertEqual(self.requests("/page.html?crashed"), 1, "followed again after the crash")
        # The same text from a new owner, as a clipboard manager takes it over: still not.
        self.copy(f"{self.base}/page.html?crashed")
        time.sleep(1.0)
        self.assertEqual(self.requests("/page.html?crashed"), 1)
        self.follow("/page.html?after-the-crash")

        # Crashes that repeat within a minute: past the bound the window comes back held.
        for n in range(2, 5):
            window, _ = self.crash_window(f"crash {n}")
        self.wait_for(lambda: self.caption(window) == PROMPT, "the held window's first tick")
        held = self.window_process()
        time.sleep(1.0)
        self.assertFalse(web_processes(held), "a held window started its engine")
        # A copy lifts the hold; a crash on it, still within the minute, brings it back held.
        self.follow("/page.html?after-the-hold")
        self.crash_window("a crash after the hold was lifted")

    def test_a_held_window_that_crashes_ends_the_program(self):
        window = self.main_window()
        for n in range(4):
            window, _ = self.crash_window(f"bound crash {n + 1}")
        self.wait_for(lambda: self.caption(window) == PROMPT, "the held window's first tick")
        # As the engine's own g_error ends a process.
        os.kill(self.window_process(), signal.SIGTRAP)
        self.assertEqual(self.proc.wait(timeout=GUARD_S), -signal.SIGTRAP)

    def test_signals_end_the_program_as_they_always_did(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                if self.proc.poll() is not None:
                    self.proc = self.start()
                self.main_window()
                window_process = self.window_process()
                self.proc.send_signal(sig)
                self.assertEqual(self.proc.wait(timeout=GUARD_S), -sig)
                self.wait_for(lambda: not running(window_process),
                              "the window's process to end with the program", GUARD_S)

    def engine_failure(self, what, killer_after=None, env=None):
        """Starts the program with web processes that cannot start, for 15 s; the figures."""
        stop(self.proc)
        self.proc = self.start(**(env or {}))
        killer = Killer(self.proc.pid, killer_after) if killer_after is not None else None
        began = time.monotonic()
        windows = set()
        while time.monotonic() - began < 15.0:
            windows.update(w.id for w in self.windows())
            time.sleep(0.1)
        cpu = cpu_seconds(self.proc.pid)
        started = len(killer.seen) if killer else None
        if killer:
            killer.stop()
        self.assertIsNone(self.proc.poll(), "the program ended")
        print(f"\n{what}: {len(windows)} windows, {started} web processes, "
              f"{cpu:.1f} s of CPU in 15 s", file=sys.stderr, flush=True)
        # Bounded: no start loop goes on for the 15 s.
        self.assertLess(cpu, 12.0)
        return windows

    def test_web_processes_killed_as_they_appear(self):
        self.engine_failure("web processes killed as they appear", killer_after=0.0)
        self.check_next_copy_loads("after the killing")

    def test_a_web_process_killed_once_it_shows_the_empty_page(self):
        windows = self.engine_failure("web processes killed 0.5 s after they appear",
                                      killer_after=0.5)
        self.assertEqual(len(windows), 1, "the window's process ended")
        self.check_next_copy_loads("after the crashes")

    def test_a_gl_driver_that_cannot_be_loaded(self):
        drivers = tempfile.TemporaryDirectory()
        self.addCleanup(drivers.cleanup)
        self.engine_failure("no GL driver", env={"LIBGL_DRIVERS_PATH": drivers.name})
        # The cause stays with this run: a copy tries again, and is bounded again.
        self.copy(f"{self.base}/page.html?no-gl")
        time.sleep(3.0)
        self.assertIsNone(self.proc.poll())

    def check_next_copy_loads(self, what):
        began = time.monotonic()
        self.follow(f"/page.html?{what.replace(' ', '-')}")
        print(f"{what}: copy to request {time.monotonic() - began:.2f} s", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
