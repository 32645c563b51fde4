#!/usr/bin/python3
"""Copy -> request latency and idle CPU of the real program inside a compositor. Run it through
the harness, which starts the compositor:

    tests/e2e/with-wayland.sh sway|kwin|mutter bench/wayland/latency.py build/dev/app/kumoyari [copies]
    tests/e2e/with-xvfb.sh bench/wayland/latency.py build/dev/app/kumoyari [copies]   (X11)

Each copy is a fresh owner of a new address: wl-copy in a compositor (on mutter, whose headless
seat has no keyboard, after the build's kumoyari_test_mutter_keyboard has added a virtual one, so
the copy reaches kumoyari through mutter's bridge to XWayland), xclip on X11. The latency runs from just before the owner is started to the
moment the local web server receives the request for that address, so it includes starting the
owner, the device's read, the wait for the next 100 ms tick and the web engine's request. Idle
CPU is the program's own process (the clipboard device lives there) over 10 s with an unchanged
clipboard. Prints figures."""
import http.server
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

EXE = sys.argv[1]
COPIES = int(sys.argv[2]) if len(sys.argv) > 2 else 50
COMPOSITOR = os.environ.get("KUMOYARI_COMPOSITOR", "x11")


class Server(http.server.ThreadingHTTPServer):
    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.arrivals = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.arrivals.setdefault(self.path, time.monotonic())
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def copy(text):
    args = (["xclip", "-selection", "clipboard", "-quiet", "-i"] if COMPOSITOR == "x11"
            else ["wl-copy", "--foreground"])
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write(text.encode())
    proc.stdin.close()
    return proc


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.002)
    return False


def main():
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    env = dict(os.environ, G_MESSAGES_DEBUG="kumoyari")
    # A file, not a pipe: the web engine's chatter must never fill a pipe nobody reads.
    said = tempfile.TemporaryFile("w+")
    program = subprocess.Popen([EXE], env=env, stderr=said)
    owners = []
    if COMPOSITOR == "mutter":
        keyboard = os.path.join(os.path.dirname(os.path.abspath(EXE)), "..", "tests", "e2e",
                                "wayland", "kumoyari_test_mutter_keyboard")
        owners.append(subprocess.Popen([keyboard], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       text=True))
        if owners[0].stdout.readline().strip() != "ready":
            sys.exit("mutter gave no virtual keyboard")
    keep = len(owners)
    try:
        # Past start-up: the first tick has asked for the home page and the engine is warm.
        time.sleep(5)
        owners.append(copy(f"{base}/warm"))
        if not wait_for(lambda: "/warm" in server.arrivals, 60):
            sys.exit("the program followed nothing")
        said.seek(0)
        print(f"{COMPOSITOR}: " + next((line.strip() for line in said
                                        if ": watching " in line), "?"))

        time.sleep(2)
        before, start = cpu_seconds(program.pid), time.monotonic()
        time.sleep(10)
        idle = (cpu_seconds(program.pid) - before) / (time.monotonic() - start)

        latencies, missed = [], 0
        for i in range(COPIES):
            # A random phase against the 100 ms tick, as a user's copies have.
            time.sleep(0.3 + random.random() * 0.1)
            path = f"/n{i}"
            t0 = time.monotonic()
            owners.append(copy(base + path))
            if wait_for(lambda: path in server.arrivals, 10):
                latencies.append((server.arrivals[path] - t0) * 1000)
            else:
                missed += 1
            for old in owners[keep:-1]:
                old.kill()
                old.wait()
            owners = owners[:keep] + owners[-1:]
    finally:
        for proc in owners + [program]:
            if proc.poll() is None:
                proc.kill()
            proc.wait()

    latencies.sort()
    p95 = latencies[min(len(latencies) - 1, int(round(0.95 * len(latencies))) - 1)]
    print(f"{COMPOSITOR}: copy -> request over {len(latencies)} copies ({missed} missed): "
          f"median {statistics.median(latencies):.0f} ms, p95 {p95:.0f} ms, "
          f"min {latencies[0]:.0f} ms, max {latencies[-1]:.0f} ms")
    print(f"{COMPOSITOR}: idle CPU of the program over 10 s: {idle * 100:.2f} % of a core")


if __name__ == "__main__":
    main()
