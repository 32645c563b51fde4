#!/usr/bin/env python3
"""The real program on an X server of its own: a real clipboard owner (xclip), a local web server,
and the window read back from X."""
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from kumoyari_testing.pages import Page
from kumoyari_testing.processes import running, stop, web_processes
from kumoyari_testing.program import PHRASE, PROMPT, ProgramOnX
from Xlib import X, Xatom

PAGES = {
    "/page.html": "<title>page</title><p>a page</p>",
    "/other.html": "<title>other</title><p>another page</p>",
    # The link fills the page, so a click anywhere on the view lands on it.
    # They ask for /ready once loaded, so that a click is not sent to a page still on its way.
    "/popup.html": "<title>popup</title><script>window.open('/from-popup.html');"
                   " onload = () => fetch('/ready?popup')</script>"
                   "<a target=_blank href=/from-blank.html"
                   " style='display:block;width:100vw;height:100vh'>blank</a>",
    "/link.html": "<title>link</title><a href=/linked.html"
                  " style='display:block;width:100vw;height:100vh'>same window</a>"
                  "<script>onload = () => fetch('/ready?link')</script>",
    "/linked.html": "<title>linked</title><p>followed a link</p>",
    # The page's own request after it has loaded shows that the cookie is stored by then.
    "/set-cookie.html": Page("<title>set</title><script>fetch('/loaded')</script>",
                             headers={"Set-Cookie": "kept=yes; Max-Age=3600; Path=/"}),
    "/loaded": "",
    "/check-cookie.html": "<title>check</title>",
    # Pages that hold their web process once loaded.
    "/busy.html": "<title>busy</title><script>onload = () => setTimeout(() => { for (;;) {} }, 50)"
                  "</script>",
    "/alerts.html": "<title>alerts</title><script>onload = () => setTimeout(() => {"
                    " for (;;) alert('trap') }, 50)</script>",
    "/alert.html": "<title>alert</title><script>onload = () => setTimeout(() => { alert('hello');"
                   " fetch('/answered') }, 50)</script>",
    "/answered": "answered",
    "/print.html": "<title>print</title><script>print(); fetch('/printed')</script>",
    "/printed": "printed",
    # Downloads, each a page of its own: links fill the page, so a click anywhere lands on them.
    # They ask for /ready once loaded, so that a click is not sent to a page still on its way.
    "/attachment-link.html": "<title>dl</title><a href=/attachment?clicked"
                             " style='display:block;width:100vw;height:100vh'>attachment</a>"
                             "<script>onload = () => fetch('/ready?attachment')</script>",
    "/download-link.html": "<title>dl</title><a href=/file.txt?clicked download=saved.txt"
                           " style='display:block;width:100vw;height:100vh'>download</a>"
                           "<script>onload = () => fetch('/ready?download')</script>",
    "/ready": "",
    "/closing.html": "<title>closing</title>"
                     "<script>onload = () => fetch('/ready?' + location.search.slice(1))</script>",
    "/scripted-downloads.html": "<title>dl</title><iframe src=/attachment?iframe></iframe><script>"
                                "const a = document.createElement('a');"
                                " a.href = URL.createObjectURL(new Blob(['blob']));"
                                " a.download = 'blob.txt'; document.body.append(a); a.click();"
                                " const b = document.createElement('a'); b.href = '/file.txt?scripted';"
                                " b.download = 'scripted.txt'; document.body.append(b); b.click();"
                                " setTimeout(() => location = '/attachment?scripted', 300)</script>",
}

# Responses a browser would save rather than show.
SAVED = "a file that must not be written\n"
PAGES["/attachment"] = Page(SAVED, "text/plain",
                            {"Content-Disposition": "attachment; filename=attached.txt"})
PAGES["/file.txt"] = Page(SAVED, "application/octet-stream")


class ProgramTest(ProgramOnX):
    PAGES = PAGES

    def setUp(self):
        super().setUp()
        self.proc = self.start()

    def test_follows_copied_addresses_once_each(self):
        window = self.main_window()
        self.assertEqual(window.get_wm_class(), ("kumoyari", "kumoyari"))
        self.wait_for(lambda: self.caption(window) == PROMPT, "the prompt caption")
        # The icon theme found the program's icon under the name it was installed by; it is set
        # once the window is up.
        def icon():
            value = window.get_full_property(self.x.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
            return value is not None and len(value.value) > 2
        self.wait_for(icon, "the window's icon")

        self.copy(f"{self.base}/page.html")
        self.wait_for(lambda: self.requests("/page.html") == 1, "the copied page's request")
        self.wait_for(lambda: self.caption(window) == PHRASE, "the phrase caption")

        # The same text from a new owner is not followed again; a different one is.
        self.copy(f"{self.base}/page.html")
        self.copy(f"{self.base}/other.html")
        self.wait_for(lambda: self.requests("/other.html") == 1, "the second page's request")
        self.assertEqual(self.requests("/page.html"), 1)

    def test_popups_open_no_window_and_request_nothing(self):
        window = self.main_window()
        self.copy(f"{self.base}/popup.html")
        self.wait_for(lambda: self.requests("/ready?popup") == 1, "the popup page to load")
        self.wait_for(lambda: self.caption(window) == PHRASE, "the page to be followed")
        self.click(window)
        # Then a page whose link opens in the same window: its request shows that clicks land,
        # and comes after any request the first click could have made.
        time.sleep(0.5)
        self.copy(f"{self.base}/link.html")
        self.wait_for(lambda: self.requests("/ready?link") == 1, "the link page to load")
        self.click(window)
        self.wait_for(lambda: self.requests("/linked.html") == 1, "the followed link's request")

        self.assertEqual(len(self.windows()), 1)
        self.assertEqual(self.requests("/from-popup.html"), 0)
        self.assertEqual(self.requests("/from-blank.html"), 0)
        self.assertEqual(window.id, self.windows()[0].id)

    def test_cookies_outlive_the_run(self):
        # Two runs of their own over one data folder that starts empty.
        stop(self.proc)
        data = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(data.cleanup)

        self.proc = self.start(XDG_DATA_HOME=data.name)
        window = self.main_window()
        self.wait_for(lambda: self.caption(window) == PROMPT, "the first tick")
        self.copy(f"{self.base}/set-cookie.html")
        self.wait_for(lambda: self.requests("/loaded") == 1, "the page to load")
        self.assertEqual(self.server.cookies["/loaded"], "kept=yes")
        self.close(window)
        self.assertEqual(self.proc.wait(timeout=20), 0)
        self.assertTrue(os.path.isfile(os.path.join(data.name, "kumoyari", "cookies.sqlite")))

        # The next run must not set the cookie again: nothing to follow at its start.
        self.copy("no address")
        self.proc = self.start(XDG_DATA_HOME=data.name)
        window = self.main_window()
        self.wait_for(lambda: self.caption(window) == PROMPT, "the next run's first tick")
        self.copy(f"{self.base}/check-cookie.html")
        self.wait_for(lambda: self.requests("/check-cookie.html") == 1, "the next run's request")
        self.assertEqual(self.server.cookies["/check-cookie.html"], "kept=yes")
        self.assertEqual(self.requests("/set-cookie.html"), 1)

    def close(self, window, timestamp=X.CurrentTime):
        self.screen.close(window, timestamp)

    def server_time(self):
        """The X server's time now, as a window manager that stamps its requests takes it: that of
        a property change on a window of the test's own."""
        probe = self.x.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                                   event_mask=X.PropertyChangeMask)
        probe.change_property(self.x.intern_atom("KUMOYARI_TEST_TIME"), Xatom.STRING, 8, b"")
        self.x.flush()
        while True:
            event = self.x.next_event()
            if event.type == X.PropertyNotify and event.window.id == probe.id:
                probe.destroy()
                self.x.flush()
                return event.time

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True)

    def test_closing_the_window_exits_with_zero(self):
        window = self.main_window()
        self.wait_for(lambda: self.caption(window) == PROMPT, "the first tick")
        self.close(window)
        self.assertEqual(self.proc.wait(timeout=20), 0)

    def test_closes_after_a_page_has_loaded_end_the_program_with_or_without_a_timestamp(self):
        # Each on a fresh start, half a second after the page has loaded; bench/close/misses.py
        # tries it many times, with busy loops beside.
        for stamped in (False, True):
            for attempt in range(4):
                with self.subTest(stamped=stamped, attempt=attempt):
                    if self.proc.poll() is not None:
                        self.clear_clipboard()
                        self.proc = self.start()
                    window = self.main_window()
                    self.wait_for(lambda: self.caption(window) == PROMPT, "the first tick")
                    name = f"{'stamped' if stamped else 'unstamped'}-{attempt}"
                    self.follow(f"/closing.html?{name}")
                    self.wait_for(lambda: self.requests(f"/ready?{name}") == 1, "the page to load")
                    time.sleep(0.5)
                    self.close(window, self.server_time() if stamped else X.CurrentTime)
                    # A lost request never ends it: the bound only guards the test.
                    self.assertEqual(self.proc.wait(timeout=20), 0)
        # And while the page holds its web process in a loop, or shows an alert: the alert's
        # box is modal, and GTK drops a close of the window below a modal box.
        for page in ("/busy.html", "/alert.html"):
            for stamped in (False, True):
                with self.subTest(stamped=stamped, page=page):
                    self.clear_clipboard()
                    env = {}
                    if page == "/alert.html" and "ASAN_OPTIONS" in os.environ:
                        # GTK 4.18 drops a 24-byte list of its own (the box's button's
                        # accessible relation, from gtk_widget_add_mnemonic_label) when a box
                        # still shown is destroyed at exit; GTK 4.8 does not. The stack stops in
                        # GLib without whole stacks, so no leak check for this run alone.
                        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"
                    self.proc = self.start(**env)
                    window = self.main_window()
                    self.follow(f"{page}?close-{stamped}")
                    if page == "/alert.html":
                        self.wait_for(lambda: len(self.windows()) == 2, "the alert's box")
                    time.sleep(1.0)  # the page loads and its loop starts
                    web = web_processes(self.proc.pid)
                    self.assertTrue(web, "the page's web process")
                    self.close(window, self.server_time() if stamped else X.CurrentTime)
                    self.assertEqual(self.proc.wait(timeout=20), 0)
                    # Not left spinning for the tests after this one, nor on a user's machine:
                    # the engine's own watchdog would end it only after 10 s.
                    self.wait_for(lambda: not any(running(pid) for pid in web),
                                  "the page's web process to end with the program", timeout=5.0)

    def test_close_keys_exit_with_zero(self):
        for key in ("ctrl+w", "ctrl+q"):
            with self.subTest(key=key):
                if self.proc.poll() is not None:
                    self.proc = self.start()
                window = self.main_window()
                self.wait_for(lambda: self.caption(window) == PROMPT, "the first tick")
                self.xdotool("windowfocus", "--sync", str(window.id), "key", key)
                self.assertEqual(self.proc.wait(timeout=20), 0)

    def test_a_window_destroyed_from_outside_ends_the_program_as_a_close(self):
        stop(self.proc)
        # The renderers hold different things on the window, and each must let go of it.
        for renderer in ("cairo", "gl"):
            with self.subTest(renderer=renderer):
                self.clear_clipboard()
                env = {"GSK_RENDERER": renderer}
                # Without a GPU, GL is Mesa's software driver, which compiles every shader on the
                # main thread (no cache yet on this server); under the sanitizers' allocator on a
                # loaded machine that took over 20 s before the window mapped or drew.
                guard = 120.0 if renderer == "gl" else 20.0
                if renderer == "gl" and "ASAN_OPTIONS" in os.environ:
                    # Mesa 25's driver leaves blocks at exit, some through libxcb, whose stacks
                    # stop in the driver: no leak check for this one run (whole stacks make the
                    # program too slow to follow). The cairo run checks the same path for leaks.
                    env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"
                program = self.start(**env)
                window = self.main_window(guard)
                self.wait_for(lambda: self.caption(window) == PROMPT, "the first tick", guard)
                # Hidden is not gone: the program goes on following the clipboard.
                self.xdotool("windowunmap", "--sync", str(window.id))
                self.copy(f"{self.base}/page.html?{renderer}")
                self.wait_for(lambda: self.requests(f"/page.html?{renderer}") == 1,
                              "a follow while the window is hidden", guard)
                self.xdotool("windowmap", "--sync", str(window.id))
                self.xdotool("windowclose", str(window.id))
                self.assertEqual(program.wait(timeout=guard), 0)

    def test_copied_https_addresses_are_followed(self):
        window = self.main_window()
        self.wait_for(lambda: self.caption(window) == PROMPT, "the prompt caption")
        # A listener is enough: the connection shows that the address was followed.
        with socket.create_server(("127.0.0.1", 0)) as listener:
            listener.settimeout(20.0)
            self.copy(f"https://127.0.0.1:{listener.getsockname()[1]}/secure")
            connection, _ = listener.accept()
            connection.close()
        self.wait_for(lambda: self.caption(window) == PHRASE, "the phrase caption")

    def test_a_page_holding_its_process_does_not_hold_the_next_address(self):
        self.main_window()
        for page in ("/busy.html", "/alerts.html"):
            with self.subTest(page=page):
                self.follow(page)
                time.sleep(1.0)  # the page loads and its loop starts
                # Held, it never comes; bench/held_page/latency.py measures how soon it does.
                self.follow(f"/page.html?after-{page[1:]}")
                self.assertEqual(len(self.windows()), 1, "a dialog of the page left was shown")

    def test_a_crashed_page_loads_again_once_and_the_program_goes_on(self):
        window = self.main_window()
        self.follow("/page.html?crash")
        time.sleep(0.5)
        self.kill_web_processes()
        self.wait_for(lambda: self.requests("/page.html?crash") >= 2, "the page loaded again")
        time.sleep(0.5)
        requests = self.requests("/page.html?crash")
        # Dead again: the built-in page says so, and nothing is requested.
        self.kill_web_processes()
        time.sleep(1.5)
        self.assertEqual(self.requests("/page.html?crash"), requests)
        self.assertIsNone(self.proc.poll())
        self.assertEqual([w.id for w in self.windows()], [window.id])
        self.follow("/other.html")

    def kill_web_processes(self):
        """Ends the program's web processes as a crash would."""
        web = web_processes(self.proc.pid)
        self.assertTrue(web, "no web process")
        for pid in web:
            os.kill(pid, signal.SIGKILL)

    def test_print_opens_no_window_and_holds_nothing(self):
        window = self.main_window()
        self.follow("/print.html")
        self.wait_for(lambda: self.requests("/printed") == 1, "the script after print()")
        time.sleep(0.5)
        self.assertEqual([w.id for w in self.windows()], [window.id])
        self.follow("/other.html")

    def test_downloads_write_no_file(self):
        window = self.main_window()
        for page, name, clicked in (("/attachment-link.html", "attachment", "/attachment?clicked"),
                                    ("/download-link.html", "download", "/file.txt?clicked")):
            self.follow(page)
            self.wait_for(lambda: self.requests(f"/ready?{name}") == 1, f"the {name} page loaded")
            self.click(window)
            self.wait_for(lambda: self.requests(clicked) == 1, f"the click on the {name} link")
            time.sleep(1.0)  # time for a download, were one started, to write its file
        self.follow("/scripted-downloads.html")
        self.wait_for(lambda: self.requests("/attachment?scripted") == 1, "the scripted attachment")
        time.sleep(1.0)

        written = [os.path.relpath(os.path.join(folder, name), self.home.name)
                   for folder, _, names in os.walk(self.home.name) for name in names]
        self.assertEqual(written, [])
        self.assertEqual([w.id for w in self.windows()], [window.id])
        # The page asked for each: the clicks landed and the scripts ran.
        for request in ("/attachment?clicked", "/attachment?iframe"):
            self.assertEqual(self.requests(request), 1, request)

    def test_one_alert_shows_and_closes_with_return(self):
        window = self.main_window()
        self.follow("/alert.html")
        box = self.wait_for(lambda: next((w for w in self.windows() if w.id != window.id), None),
                            "the alert's box")
        time.sleep(0.3)
        self.assertEqual(self.requests("/answered"), 0, "the page did not wait for the answer")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(box.id), "key", "Return"],
                       check=True)
        self.wait_for(lambda: self.requests("/answered") == 1, "the page to go on")
        self.wait_for(lambda: len(self.windows()) == 1, "the box to close")

    def test_a_script_address_runs_nothing(self):
        self.main_window()
        self.follow("/page.html")
        time.sleep(0.5)
        # It holds http:, so it is followed; run in the page, it would request /ran.
        self.copy(f"javascript:fetch('{self.base}/ran')")
        self.follow("/page.html?after-script")
        time.sleep(0.5)
        self.assertEqual(self.requests("/ran"), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
