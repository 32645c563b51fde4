"""What the desktop tests share: a private session bus, the settings portal on it, the program
on the test's Xvfb, its window read back with xdotool and ImageMagick, and a local web server."""
import http.server
import os
import select
import signal
import socket
import sys
import subprocess
import tempfile
import threading
import time

EXE = os.environ["KUMOYARI_EXE"]
HERE = os.path.dirname(os.path.abspath(__file__))


def wait_for(condition, what, timeout=30.0, poll=0.1, quiet=False):
    """Polls until condition() is true; the timeout only guards against a hang. what may be a
    function, called on a timeout to say what was seen. Quiet, a timeout returns None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(poll)
    if quiet:
        return None
    raise AssertionError(f"timed out waiting for {what() if callable(what) else what}")


def descendants(pid):
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    found, grew = {pid}, True
    while grew:
        grew = False
        for child, parent in parents.items():
            if parent in found and child not in found:
                found.add(child)
                grew = True
    return found - {pid}


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Bus:
    """A session bus of the test's own; what the bus started (the accessibility bus) ends with it."""

    def __init__(self):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        assert self.address, "dbus-daemon gave no address"

    def close(self):
        for pid in descendants(self.daemon.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        stop(self.daemon)
        self.daemon.stdout.close()


class Portal:
    """The settings portal of settings_portal.py on a bus, steered through its standard input."""

    def __init__(self, bus, *args):
        self.lines = []
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "settings_portal.py"), *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": bus.address})
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: "ready" in self.lines, "the portal to own its name")

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def asked(self):
        return any(line.startswith("asked") for line in self.lines)

    def tell(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def close(self):
        self.process.stdin.close()
        stop(self.process)
        self.process.stdout.close()


class Pages(http.server.ThreadingHTTPServer):
    """A local web server for the pages a test names. It keeps the paths asked for, in order;
    a path in `held` is answered only when the server closes, and one whose asker gave up on it
    first (a load stopped) is added to `dropped`."""

    def __init__(self, pages, held=()):
        pages_ = pages
        self.requests, self.dropped = [], []
        self.released = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.server.requests.append(self.path)
                if self.path.split("?", 1)[0] in held:
                    self.hold()
                    return
                body = pages_.get(self.path.split("?", 1)[0])
                data = (body if body is not None else "missing").encode()
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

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

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server_address[1]}"

    def close(self):
        self.released.set()
        self.shutdown()
        self.server_close()


def dead_address():
    """An address where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/"


class Program:
    """The program in a home of its own, its window found with xdotool on X11. On Wayland
    (WAYLAND_DISPLAY in env and no GDK_BACKEND) its window is not looked for."""

    def __init__(self, env):
        self.home = tempfile.TemporaryDirectory(prefix="kumoyari-home-")
        self.owners = []
        self.wayland = bool(env.get("WAYLAND_DISPLAY")) and not env.get("GDK_BACKEND")
        self.env = env
        self.started = time.monotonic()
        self.process = subprocess.Popen([EXE], env={**env, "HOME": self.home.name})
        self.window = None if self.wayland else wait_for(self._window, "the window")
        self.mapped = time.monotonic() - self.started

    def _window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.process.pid)], capture_output=True, text=True)
        return found.stdout.split()[0] if found.stdout.split() else None

    def pids(self):
        """The program's process and those below it: its window is drawn by one of them."""
        found, pending = {self.process.pid}, [self.process.pid]
        while pending:
            pid = pending.pop()
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{pid}/task/{task}/children", encoding="utf-8") as f:
                        children = [int(c) for c in f.read().split()]
                except OSError:
                    continue
                pending += [c for c in children if c not in found]
                found.update(children)
        return found

    def copy(self, text):
        """Puts text on the clipboard with xclip, or wl-copy on Wayland, which serves it until
        the test ends."""
        command = (["wl-copy", "--foreground"] if self.wayland
                   else ["xclip", "-quiet", "-selection", "clipboard", "-i"])
        owner = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=self.env)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        self.owners.append(owner)

    def shot(self, path):
        subprocess.run(["import", "-window", self.window, path], check=True,
                       stderr=subprocess.DEVNULL)

    def wait_changed(self, what):
        """Until the window's picture differs from now's, and has settled."""
        with tempfile.TemporaryDirectory() as folder:
            before, now = os.path.join(folder, "before.png"), os.path.join(folder, "now.png")
            self.shot(before)

            def differs(a, b):
                self.shot(b)
                # ImageMagick's compare exits 1 where the pictures differ.
                return subprocess.run(["compare", "-metric", "AE", a, b, "null:"],
                                      capture_output=True).returncode == 1

            wait_for(lambda: differs(before, now), what)
            later = os.path.join(folder, "later.png")

            def settled():
                if not differs(now, later):
                    return True
                os.replace(later, now)
                time.sleep(0.3)
                return False

            wait_for(settled, what + " to settle")

    def brightness(self, top_right=None):
        """The window's mean brightness as the user sees it, 0 black to 1 white; of its top
        right corner only when given its (width, height)."""
        crop = []
        if top_right:
            crop = ["-gravity", "NorthEast", "-crop", "%dx%d+0+0" % top_right, "+repage"]
        with tempfile.NamedTemporaryFile(suffix=".png") as png:
            self.shot(png.name)
            mean = subprocess.run(["convert", png.name, *crop, "-colorspace", "Gray", "-format",
                                   "%[fx:mean]", "info:"], capture_output=True, text=True,
                                  check=True)
        return float(mean.stdout)

    def close(self):
        for owner in self.owners:
            stop(owner)
        stop(self.process)
        self.home.cleanup()
