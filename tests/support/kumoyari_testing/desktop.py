"""A desktop session as the desktop tests and benches make one: a private session bus, the
settings portal on it, and the program on the display with its window read back with xdotool and
ImageMagick."""
import functools
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from . import waiting
from .clipboard import Owners
from .processes import descendants, stop
from .program import exe

HERE = os.path.dirname(os.path.abspath(__file__))
# The window is read back as pictures: looked at less often.
wait_for = functools.partial(waiting.wait_for, poll=0.1)


class Bus:
    """A session bus of the test's own; what the bus started (the accessibility bus) ends with it."""

    def __init__(self):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        assert self.address, "dbus-daemon gave no address"

    def start_accessibility(self):
        """Brings up the accessibility bus and its registry, as a desktop has them before any
        program starts: the first program on a bare bus would otherwise pay for both."""
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        env.pop("DISPLAY", None)  # the launcher outlives any one X server a bench starts
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            env=env, capture_output=True, text=True, check=True, timeout=60)
        subprocess.run(
            ["dbus-send", f"--bus={reply.stdout.strip()}", "--print-reply",
             "--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
             "org.freedesktop.DBus.Peer.Ping"],
            env=env, capture_output=True, check=True, timeout=60)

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


class Program:
    """The program in a home of its own, its window found with xdotool on X11 (the only one of
    its class on the test's display). On Wayland
    (WAYLAND_DISPLAY in env and no GDK_BACKEND) its window is not looked for."""

    def __init__(self, env):
        self.home = tempfile.TemporaryDirectory(prefix="kumoyari-home-")
        self.wayland = bool(env.get("WAYLAND_DISPLAY")) and not env.get("GDK_BACKEND")
        self.owners = Owners(env, wayland=self.wayland)
        self.env = env
        self.started = time.monotonic()
        self.process = subprocess.Popen([exe()], env={**env, "HOME": self.home.name})
        try:
            self.window = None if self.wayland else wait_for(self._window, "the window")
        except BaseException:
            # No one else holds it yet to end it.
            stop(self.process)
            raise
        self.mapped = time.monotonic() - self.started

    def _window(self):
        # Named by the process that draws it, below the one started; the display is the test's.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^kumoyari$"],
                               capture_output=True, text=True, env=self.env)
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
        self.owners.copy(text)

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
        self.owners.end()
        stop(self.process)
        self.home.cleanup()
