#!/usr/bin/env python3
"""The program's first connection to its display is closed while it is being set up, as an X
server closes every connection that is not yet set up when it resets, which it does when its
last client leaves. The display is there all the while: the program must take it on a second
try, not end with "Cannot open the display"."""
import os
import subprocess
import tempfile
import time
import unittest

from kumoyari_testing.processes import stop
from kumoyari_testing.xserver import Xvfb
from Xlib import display

EXE = os.environ["KUMOYARI_EXE"]


def connections(number):
    """Connected sockets on the X server's end of display :number."""
    name = f"/tmp/.X11-unix/X{number}"
    with open("/proc/net/unix") as table:
        return sum(1 for line in table
                   if line.split()[-1].lstrip("@") == name and line.split()[5] == "03")


class DisplayResetTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        # The server resets when its last client leaves.
        self.xvfb = Xvfb(reset=True)
        self.addCleanup(self.xvfb.stop)
        self.number = self.xvfb.number

    def test_a_connection_closed_by_a_reset_is_tried_again(self):
        holder = display.Display(":" + self.number)
        # While the holder has the server grabbed, the program's connection waits unanswered.
        holder.grab_server()
        holder.sync()
        before = connections(self.number)
        w = self.work.name
        env = dict(os.environ, DISPLAY=":" + self.number, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   GTK_A11Y="none", G_MESSAGES_DEBUG="kumoyari", XDG_DATA_HOME=w + "/data",
                   XDG_CACHE_HOME=w + "/cache", XDG_CONFIG_HOME=w + "/config")
        env.pop("WAYLAND_DISPLAY", None)
        program = subprocess.Popen([EXE], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(program.stderr.close)
        # Passed on to the window's process, which is gone once the program has ended.
        self.addCleanup(stop, program)
        deadline = time.monotonic() + 120
        while connections(self.number) == before and program.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the program never connected")
            time.sleep(0.02)
        # The last client that was set up leaves: the server resets and drops the program's.
        holder.close()
        for line in program.stderr:
            if ": watching " in line:
                return
            self.assertNotIn("Cannot open", line)
        self.fail(f"the program ended with {program.wait()} without its display")


if __name__ == "__main__":
    unittest.main(verbosity=2)
