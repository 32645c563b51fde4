#!/usr/bin/env python3
"""The real program on an X server of its own: a real clipboard owner (xclip), a local web server,
and the window read back from X."""
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import X, Xatom, display, protocol

EXE = os.environ["KUMOYARI_EXE"]
PROMPT = "リンクを突き進むか、URLをさっさとクリップボードに送り込め！"
PHRASE = "おまえは漢（おとこ）か？そうなのか？"

PAGES = {
    "/page.html": "<title>page</title><p>a page</p>",
    "/other.html": "<title>other</title><p>another page</p>",
    # The link fills the page, so a click anywhere on the view lands on it.
    "/popup.html": "<title>popup</title><script>window.open('/from-popup.html')</script>"
                   "<a target=_blank href=/from-blank.html"
                   " style='display:block;width:100vw;height:100vh'>blank</a>",
    "/link.html": "<title>link</title><a href=/linked.html"
                  " style='display:block;width:100vw;height:100vh'>same window</a>",
    "/linked.html": "<title>linked</title><p>followed a link</p>",
    # The page's own request after it has loaded shows that the cookie is stored by then.
    "/set-cookie.html": "<title>set</title><script>fetch('/loaded')</script>",
    "/loaded": "",
    "/check-cookie.html": "<title>check</title>",
}
HEADERS = {"/set-cookie.html": {"Set-Cookie": "kept=yes; Max-Age=3600; Path=/"}}


class Server(http.server.ThreadingHTTPServer):
    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.requests = []
        self.cookies = {}  # the Cookie header of each path's last request


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.cookies[self.path] = self.headers.get("Cookie")
        self.server.requests.append(self.path)
        body = PAGES.get(self.path)
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        for name, value in HEADERS.get(self.path, {}).items():
            self.send_header(name, value)
        data = (body if body is not None else "missing").encode()
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def wait_for(condition, what, timeout=20.0):
    """Polls until condition() is true; the timeout only guards against a hang."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.x = display.Display()
        self.owners = []
        self.proc = subprocess.Popen([EXE])

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.server.shutdown()
        self.server.server_close()
        # The next test's program must find the clipboard empty.
        for owner in self.owners:
            if owner.poll() is None:
                owner.terminate()
            owner.wait()
        self.x.close()

    def copy(self, text):
        """Puts text on the CLIPBOARD with xclip as a fresh owner. It stays in the foreground to
        serve the text, ends when the next owner takes over, and else at the end of the test."""
        clipboard = self.x.intern_atom("CLIPBOARD")
        before = self.x.get_selection_owner(clipboard)
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.owners.append(owner)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        wait_for(lambda: self.x.get_selection_owner(clipboard) not in (X.NONE, before),
                 "xclip to own the clipboard")

    def windows(self):
        """The program's mapped top-level windows."""
        found = []
        for w in self.x.screen().root.query_tree().children:
            try:
                cls = w.get_wm_class()
                attrs = w.get_attributes()
            except Exception:
                continue
            if cls and "kumoyari" in cls and attrs.map_state == X.IsViewable:
                found.append(w)
        return found

    def main_window(self):
        return wait_for(lambda: next(iter(self.windows()), None), "the main window")

    def caption(self, window):
        prop = window.get_full_property(self.x.intern_atom("_NET_WM_NAME"),
                                        self.x.intern_atom("UTF8_STRING"))
        return prop.value.decode() if prop else ""

    def requests(self, path):
        return self.server.requests.count(path)

    def test_follows_copied_addresses_once_each(self):
        window = self.main_window()
        self.assertEqual(window.get_wm_class(), ("kumoyari", "kumoyari"))
        wait_for(lambda: self.caption(window) == PROMPT, "the prompt caption")
        # The icon theme found the program's icon under the name it was installed by.
        icon = window.get_full_property(self.x.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
        self.assertTrue(icon and len(icon.value) > 2, "the window has no icon")

        self.copy(f"{self.base}/page.html")
        wait_for(lambda: self.requests("/page.html") == 1, "the copied page's request")
        wait_for(lambda: self.caption(window) == PHRASE, "the phrase caption")

        # The same text from a new owner is not followed again; a different one is.
        self.copy(f"{self.base}/page.html")
        self.copy(f"{self.base}/other.html")
        wait_for(lambda: self.requests("/other.html") == 1, "the second page's request")
        self.assertEqual(self.requests("/page.html"), 1)

    def test_popups_open_no_window_and_request_nothing(self):
        window = self.main_window()
        self.copy(f"{self.base}/popup.html")
        wait_for(lambda: self.requests("/popup.html") == 1, "the popup page's request")
        wait_for(lambda: self.caption(window) == PHRASE, "the page to be followed")
        time.sleep(1.0)  # let the page load and its script run
        self.click(window)
        # Then a page whose link opens in the same window: its request shows that clicks land,
        # and comes after any request the first click could have made.
        time.sleep(0.5)
        self.copy(f"{self.base}/link.html")
        wait_for(lambda: self.requests("/link.html") == 1, "the link page's request")
        time.sleep(1.0)
        self.click(window)
        wait_for(lambda: self.requests("/linked.html") == 1, "the followed link's request")

        self.assertEqual(len(self.windows()), 1)
        self.assertEqual(self.requests("/from-popup.html"), 0)
        self.assertEqual(self.requests("/from-blank.html"), 0)
        self.assertEqual(window.id, self.windows()[0].id)

    def test_cookies_outlive_the_run(self):
        # Two runs of their own over one data folder that starts empty.
        self.proc.kill()
        self.proc.wait()
        data = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(data.cleanup)
        env = dict(os.environ, XDG_DATA_HOME=data.name)

        self.proc = subprocess.Popen([EXE], env=env)
        window = self.main_window()
        wait_for(lambda: self.caption(window) == PROMPT, "the first tick")
        self.copy(f"{self.base}/set-cookie.html")
        wait_for(lambda: self.requests("/loaded") == 1, "the page to load")
        self.assertEqual(self.server.cookies["/loaded"], "kept=yes")
        self.close(window)
        self.assertEqual(self.proc.wait(timeout=20), 0)
        self.assertTrue(os.path.isfile(os.path.join(data.name, "kumoyari", "cookies.sqlite")))

        # The next run must not set the cookie again: nothing to follow at its start.
        self.copy("no address")
        self.proc = subprocess.Popen([EXE], env=env)
        window = self.main_window()
        wait_for(lambda: self.caption(window) == PROMPT, "the next run's first tick")
        self.copy(f"{self.base}/check-cookie.html")
        wait_for(lambda: self.requests("/check-cookie.html") == 1, "the next run's request")
        self.assertEqual(self.server.cookies["/check-cookie.html"], "kept=yes")
        self.assertEqual(self.requests("/set-cookie.html"), 1)

    def close(self, window):
        event = protocol.event.ClientMessage(
            window=window, client_type=self.x.intern_atom("WM_PROTOCOLS"),
            data=(32, [self.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.x.flush()

    def click(self, window):
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id), "200", "200",
                        "click", "1"], check=True)

    def test_closing_the_window_exits_with_zero(self):
        window = self.main_window()
        wait_for(lambda: self.caption(window) == PROMPT, "the first tick")
        self.close(window)
        self.assertEqual(self.proc.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
