#!/usr/bin/env python3
"""The run command's way without a display: the launcher starts a virtual display, prints it and
the command that copies an address into it; that command, run as printed, makes the program load
the address; stopping the launcher stops the program and the display."""
import os
import re
import signal
import subprocess
import unittest

from kumoyari_testing.pages import Pages
from kumoyari_testing.program import PROMPT
from kumoyari_testing.waiting import wait_for

EXE = os.environ["KUMOYARI_EXE"]
LAUNCHER = os.environ["KUMOYARI_RUN_HEADLESS"]


class RunHeadlessTest(unittest.TestCase):
    def test_prints_a_copy_command_that_works_and_cleans_up(self):
        server = Pages(default=lambda path: "")
        self.addCleanup(server.close)
        url = server.url("/copied.html")

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        launcher = subprocess.Popen([LAUNCHER, EXE], env=env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, launcher)
        lines = [launcher.stdout.readline() for _ in range(3)]
        display = re.search(r"virtual X display :(\d+)", lines[0])
        self.assertIsNotNone(display, lines)
        command = lines[2].strip()
        self.assertIn(f"DISPLAY=:{display.group(1)} xclip", command)

        # Copy once the window asks for an address, as a user who saw it would.
        shown = dict(env, DISPLAY=f":{display.group(1)}")
        wait_for(lambda: PROMPT in subprocess.run(
            ["xdotool", "search", "--classname", "kumoyari", "getwindowname", "%@"], env=shown,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout, "the prompt")
        subprocess.run(["bash", "-c", command.replace("http://example.com/", url)], env=env,
                       check=True)
        wait_for(lambda: "/copied.html" in server.requests, "the copied address's request")

        socket = f"/tmp/.X11-unix/X{display.group(1)}"
        self.assertTrue(os.path.exists(socket))
        launcher.send_signal(signal.SIGTERM)
        self.assertEqual(launcher.wait(timeout=60), 143)
        wait_for(lambda: not os.path.exists(socket), "the display to go")

    @staticmethod
    def stop(launcher):
        """Ends the launcher the way a user would, so that it stops what it started."""
        if launcher.poll() is None:
            launcher.send_signal(signal.SIGTERM)
            launcher.wait(timeout=60)
        launcher.stdout.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
