#!/usr/bin/env python3
"""Counts the starts of the program where a copied address is not requested: one copied before
the start, and one copied once the first page has loaded. Each start gets a fresh Xvfb, as in
start_loop.py, with two busy loops and a window lister beside it; the figures are the time from
exec to the window's first request of the first address, and from the second copy to its request.

  bench/start_copies.py build/release/app/kumoyari [starts] [--quiet]

--quiet leaves out the busy loops and the window lister.
"""
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from start_loop import BUSY, LISTER, stop

BOUND_S = 15.0  # a request later than this counts as not made


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests[self.path] = time.monotonic()
        # The page says when it has loaded.
        body = f"<title>{self.path}</title><script>onload = () => fetch('/shown')</script>"
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A program ended at the end of its start may leave a response unread.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def wait_for(condition, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return False


def start_once(exe, loaded, work, server, run):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    procs = [xvfb]
    base = f"http://127.0.0.1:{server.server_address[1]}"
    server.requests.clear()

    def copy(text):
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        procs.append(owner)
        owner.stdin.write(text.encode())
        owner.stdin.close()

    try:
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            return "Xvfb did not start", None, None
        env = dict(os.environ, DISPLAY=":" + number, XDG_DATA_HOME=work + "/data",
                   XDG_CACHE_HOME=work + "/cache", XDG_CONFIG_HOME=work + "/config")
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("GDK_BACKEND", None)
        first, second = f"/first?{run}", f"/second?{run}"
        copy(base + first)
        # xclip owns the clipboard once it has read its input; the program finds it there.
        time.sleep(0.1)
        began = time.monotonic()
        program = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        procs.append(program)
        if loaded:
            procs.append(subprocess.Popen(["sh", "-c", LISTER], env=env))
        if not wait_for(lambda: first in server.requests, BOUND_S):
            if program.poll() is not None:
                return f"ended with {program.returncode} first", None, None
            return "the address copied before the start was not requested", None, None
        to_first = server.requests[first] - began
        if not wait_for(lambda: "/shown" in server.requests, BOUND_S):
            return "the first page did not load", to_first, None
        copied = time.monotonic()
        copy(base + second)
        if not wait_for(lambda: second in server.requests, BOUND_S):
            return "the address copied after the first page was not requested", to_first, None
        return None, to_first, server.requests[second] - copied
    finally:
        for proc in reversed(procs):
            stop(proc)


def figures(name, values):
    values = sorted(values)
    if not values:
        return f"{name}: none"
    p95 = values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
    return (f"{name}: median {statistics.median(values) * 1000:.0f} ms, p95 {p95 * 1000:.0f} ms, "
            f"max {values[-1] * 1000:.0f} ms")


def main():
    exe = sys.argv[1]
    starts = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 40
    loaded = "--quiet" not in sys.argv
    server = Server(("127.0.0.1", 0), Handler)
    server.requests = {}
    threading.Thread(target=server.serve_forever, daemon=True).start()
    busy = [subprocess.Popen(["sh", "-c", BUSY]) for _ in range(2 if loaded else 0)]
    work = tempfile.mkdtemp()
    failed = 0
    firsts, seconds = [], []
    print(f"load average at the start: {os.getloadavg()[0]:.2f}", flush=True)
    began = time.monotonic()
    try:
        for run in range(1, starts + 1):
            failure, first, second = start_once(exe, loaded, work, server, run)
            if first is not None:
                firsts.append(first)
            if second is not None:
                seconds.append(second)
            if failure:
                failed += 1
                print(f"start {run}: {failure}", flush=True)
    finally:
        for proc in busy:
            stop(proc)
        server.shutdown()
    took = time.monotonic() - began
    print(f"{failed} of {starts} starts left a copy unrequested"
          f"{' under two busy loops' if loaded else ''} ({took:.0f} s)")
    print(figures("exec to the first copy's request", firsts))
    print(figures("second copy to its request", seconds))


if __name__ == "__main__":
    main()
