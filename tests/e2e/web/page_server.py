#!/usr/bin/env python3
"""Serves the web tests' pages on 127.0.0.1 at a free port.

Prints the port on the first line of stdout, then appends the path of every request it gets, one
a line, to the log file named by the first argument. Ends when its stdin closes: the test that
started it holds the other end, so the server goes with it however the test ends.

    page_server.py LOG [--port PORT] [--tls CERT KEY]

With --tls it speaks HTTPS with that certificate, and logs "TLS connection" for each connection
before its handshake, which a client that does not trust the certificate ends.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time

PAGES = {
    "/plain.html": "<title>Plain</title><p>A plain page.</p>",
    "/next.html": "<title>Next</title><p>The page a link leads to.</p>",
    "/links.html": '<title>Links</title><a href="/next.html">next</a>',
    "/blank-link.html": '<title>Blank</title><a href="/popup.html" target="_blank">popup</a>',
    "/open.html": '<title>Opener</title><script>window.open("/opened.html");</script>',
    "/popup.html": "<title>Popup</title><p>Opened by a target=_blank link.</p>",
    "/opened.html": "<title>Opened</title><p>Opened by window.open().</p>",
    # Pages that hold their process once loaded: the loops start after the load has finished.
    "/busy-loop.html": (
        "<title>Busy</title><script>onload = () => setTimeout(() => { for (;;) {} }, 50);"
        "</script>"
    ),
    "/alert-loop.html": (
        "<title>Alerts</title><script>onload = () => setTimeout(() => { for (;;) alert('trap'); },"
        " 50);</script>"
    ),
    "/alert.html": (
        "<title>Alert</title><script>onload = () => setTimeout(() => { alert('hello');"
        " document.title = 'closed'; fetch('/plain.html?answered'); }, 50);</script>"
    ),
    "/confirm.html": (
        "<title>Confirm</title><script>onload = () => setTimeout(() =>"
        " { document.title = String(confirm('sure?')); }, 50);</script>"
    ),
    "/prompt.html": (
        "<title>Prompt</title><script>onload = () => setTimeout(() =>"
        " { document.title = String(prompt('name?', 'kumo')); }, 50);</script>"
    ),
    "/print.html": "<title>Print</title><script>print(); document.title = 'printed';</script>",
    "/find.html": "<title>Find</title><p id=a>a needle</p><p id=b>another needle</p>",
    # A link and an image at known places, for the context menu.
    "/menu.html": (
        "<title>Menu</title><body style='margin:0'><a href=/next.html"
        " style='display:block;height:100px'>a link</a><img style='display:block'"
        " width=200 height=100 src=\"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'"
        " width='200' height='100'><rect width='200' height='100'/></svg>\"></body>"
    ),
    "/click.html": (
        "<title>Click</title><body style='margin:0;height:100vh'"
        " onmousedown=\"document.title='pressed'\"></body>"
    ),
}


class Handler(http.server.BaseHTTPRequestHandler):
    log_file = None

    def do_GET(self):
        Handler.log_file.write(self.path + "\n")
        Handler.log_file.flush()
        path = self.path.split("?", 1)[0]
        if path == "/slow":
            # Answers long after any test is done with it, unless the request is dropped.
            time.sleep(30)
        if path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/plain.html?redirected")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        page = PAGES.get(path)
        if page is None:
            self.send_error(404)
            return
        body = ("<!DOCTYPE html><meta charset='utf-8'>" + page).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


class TlsServer(http.server.ThreadingHTTPServer):
    context = None

    def get_request(self):
        connection, address = self.socket.accept()
        Handler.log_file.write("TLS connection\n")
        Handler.log_file.flush()
        # A failed handshake raises OSError here, which the server drops quietly.
        try:
            return self.context.wrap_socket(connection, server_side=True), address
        except OSError:
            connection.close()
            raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    Handler.log_file = open(args.log, "a", encoding="utf-8")
    server_class = http.server.ThreadingHTTPServer
    if args.tls:
        server_class = TlsServer
        TlsServer.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        TlsServer.context.load_cert_chain(*args.tls)
    server = server_class(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=end_with_stdin, daemon=True).start()
    server.serve_forever()


def end_with_stdin():
    sys.stdin.buffer.read()
    os._exit(0)


if __name__ == "__main__":
    main()
