"""The program as a test or a bench starts it: in a home and XDG folders of its own, with its
debug messages on; and, on an X display, its windows, captions and closes as a window manager
sees them (python-xlib)."""
import os
import subprocess
import tempfile
import unittest

from .clipboard import Owners
from .pages import Pages
from .processes import describe, descendants, stat_fields, stop
from . import waiting



def exe():
    """The program under test, as CTest or the bench names it."""
    return os.environ["KUMOYARI_EXE"]

PROMPT = "リンクを突き進むか、URLをさっさとクリップボードに送り込め！"
PHRASE = "おまえは漢（おとこ）か？そうなのか？"


def launch(program=None, env=None, **popen):
    """Starts the program with its debug messages on (they say what its web process did, should
    a test fail); env replaces the environment, os.environ by default."""
    full = {**(os.environ if env is None else env), "G_MESSAGES_DEBUG": "kumoyari"}
    return subprocess.Popen([program or exe()], env=full, **popen)


class XWindows:
    """The program's top-level windows on an X display, as a window manager sees them."""

    def __init__(self, x):
        self.x = x

    def windows(self):
        """The program's mapped top-level windows."""
        from Xlib import X
        found = []
        for w in self.x.screen().root.query_tree().children:
            try:
                cls = w.get_wm_class()
                attrs = w.get_attributes()
            except Exception:  # noqa: BLE001 - a window may go while it is read
                continue
            if cls and "kumoyari" in cls and attrs.map_state == X.IsViewable:
                found.append(w)
        return found

    def main_window(self, timeout=60.0):
        return waiting.wait_for(lambda: next(iter(self.windows()), None), "the main window",
                                timeout)

    def caption(self, window):
        # One request: read in pieces, as get_full_property does past its first 40 bytes, a
        # caption that changes in between comes back half old, half new.
        prop = window.get_property(self.x.intern_atom("_NET_WM_NAME"),
                                   self.x.intern_atom("UTF8_STRING"), 0, 1 << 16)
        return prop.value.decode() if prop else ""

    def titles(self):
        return [self.caption(w) for w in self.windows()]

    def close(self, window, timestamp=None):
        """Asks the window to close as a window manager does; dwm and many others send no
        timestamp."""
        from Xlib import X, protocol
        event = protocol.event.ClientMessage(
            window=window, client_type=self.x.intern_atom("WM_PROTOCOLS"),
            data=(32, [self.x.intern_atom("WM_DELETE_WINDOW"),
                       X.CurrentTime if timestamp is None else timestamp, 0, 0, 0]))
        window.send_event(event)
        self.x.flush()


class ProgramOnX(unittest.TestCase):
    """A test of the program on the X display of the test: a page server for PAGES, a home of
    the test's own, xclip owners and the windows. Programs it starts end with it."""

    PAGES = {}
    HELD = ()

    def setUp(self):
        from Xlib import display
        self.server = Pages(self.PAGES, held=self.HELD)
        self.addCleanup(self.server.close)
        self.base = self.server.base
        self.x = display.Display()
        self.addCleanup(self.x.close)
        self.screen = XWindows(self.x)
        self.owners = Owners()
        self.addCleanup(self.clear_clipboard)
        # A home of the test's own, where a download would land.
        self.home = tempfile.TemporaryDirectory(prefix="kumoyari-home-")
        self.addCleanup(self.home.cleanup)
        self.programs = []
        # Cleanups run last first: the programs end before their home goes.
        self.addCleanup(self.end_programs)

    def end_programs(self):
        for program in self.programs:
            stop(program)

    def start(self, popen=None, **env):
        """Starts the program in the test's home, with env added to the environment; popen:
        more of subprocess.Popen's arguments (a process group, signals to ignore)."""
        program = launch(env={**os.environ, "HOME": self.home.name, **env}, **(popen or {}))
        self.programs.append(program)
        return program

    def window_process(self, program):
        """The process of the program's window: the first process's child of its own name."""
        for pid, name in descendants(program.pid).items():
            try:
                if name == "kumoyari" and int(stat_fields(pid)[1]) == program.pid:
                    return pid
            except OSError:
                pass  # gone since it was listed
        return None

    def clear_clipboard(self):
        """Ends the owners the test started: the next program must find the clipboard empty."""
        self.owners.end()

    def copy(self, text):
        """Puts text on the CLIPBOARD with xclip as a fresh owner."""
        return self.owners.xclip(text, x=self.x)

    def windows(self):
        return self.screen.windows()

    def main_window(self, timeout=60.0):
        return self.screen.main_window(timeout)

    def caption(self, window):
        return self.screen.caption(window)

    def requests(self, path):
        return self.server.count(path)

    def diagnosis(self):
        """What a timed-out wait saw: the last requests, the windows, the programs' processes."""
        try:
            titles = self.screen.titles()
        except Exception as e:  # noqa: BLE001 - a diagnosis must not hide the failure
            titles = repr(e)
        programs = [describe(p.pid) if p.poll() is None else f"ended with {p.returncode}"
                    for p in self.programs]
        return (f"requests {self.server.requests[-8:]}, windows {titles}, "
                f"programs {programs}")

    def wait_for(self, condition, what, timeout=waiting.DEFAULT_TIMEOUT, **options):
        """wait_for, whose timeout says what the programs were doing."""
        return waiting.wait_for(condition, what, timeout, options.pop("diagnosis", self.diagnosis),
                                **options)

    def click(self, window):
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id), "200", "200",
                        "click", "1"], check=True)

    def follow(self, path, timeout=60.0):
        """Copies the page's address and waits until the program has requested it."""
        before = self.requests(path)
        self.copy(f"{self.base}{path}")
        self.wait_for(lambda: self.requests(path) > before, f"the request of {path}", timeout)
