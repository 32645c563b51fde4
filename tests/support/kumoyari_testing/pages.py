"""A local web server for the pages a test names."""
import http.server
import select
import socket
import sys
import threading


class Page:
    """A response other than an HTML page: its body, type and headers."""

    def __init__(self, body, content_type="text/html; charset=utf-8", headers=None):
        self.body = body if isinstance(body, bytes) else body.encode()
        self.content_type = content_type
        self.headers = headers or {}


class Pages(http.server.ThreadingHTTPServer):
    """Serves `pages` (path without its query -> HTML text, bytes or a Page; the dict may change
    while it serves) on `host` (127.0.0.1) at `port` (a free one), from a thread of its own; `default(path)` gives
    a body for any other path, else it is 404. It keeps the paths asked for, in order, and each
    path's last Cookie header, and calls `on_request(path)`, if set, before it answers. A path in
    `held` is answered only when the server closes; one
    whose asker gave up on it first (a load stopped) is added to `dropped`."""

    def __init__(self, pages=None, held=(), default=None, host="127.0.0.1", port=0):
        self.pages = pages if pages is not None else {}
        self.held, self.default = set(held), default
        self.requests, self.dropped, self.cookies = [], [], {}
        self.on_request = None
        self.released = threading.Event()
        super().__init__((host, port), _Handler)
        self.base = f"http://{host}:{self.server_address[1]}"
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return self.base + path

    def count(self, path):
        """How often the path, with its query, was asked for."""
        return self.requests.count(path)

    def response(self, path):
        page = self.pages.get(path)
        if page is None and self.default is not None:
            page = self.default(path)
        if page is None or isinstance(page, Page):
            return page
        return Page(page)

    def handle_error(self, request, client_address):
        # A refused download or a stopped load drops its connection mid-answer.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)

    def close(self):
        self.released.set()
        self.shutdown()
        self.server_close()


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.cookies[self.path] = self.headers.get("Cookie")
        self.server.requests.append(self.path)
        if self.server.on_request is not None:
            self.server.on_request(self.path)
        path = self.path.split("?", 1)[0]
        if path in self.server.held:
            self.hold()
            return
        page = self.server.response(path)
        if page is None:
            page = Page("missing")
            self.send_response(404)
        else:
            self.send_response(200)
        self.send_header("Content-Type", page.content_type)
        for name, value in page.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(page.body)))
        self.end_headers()
        self.wfile.write(page.body)

    def hold(self):
        while not self.server.released.wait(0.05):
            readable, _, _ = select.select([self.connection], [], [], 0)
            if readable and not self.connection.recv(1, socket.MSG_PEEK):
                self.server.dropped.append(self.path)
                return
        try:
            self.send_error(404)
        except ConnectionError:
            pass

    def log_message(self, *args):
        pass


def dead_address():
    """An address where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/"
