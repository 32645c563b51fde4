#!/usr/bin/python3
"""The web engine's processes behind the real program: the page shown has one web process, and
the start page and the pages left behind keep none alive; without a GPU device the program itself
sets up no GL."""
import os
import time
import unittest

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import descendants, stop, web_processes
from kumoyari_testing.program import launch
from kumoyari_testing.waiting import wait_for


def has_gpu_device():
    """A DRM node, or a driver's own device, that this user may open."""
    usable = lambda path: os.access(path, os.R_OK | os.W_OK)
    try:
        nodes = os.listdir("/dev/dri")
    except OSError:
        nodes = []
    return (usable("/dev/nvidiactl") or usable("/dev/dxg") or
            any(usable(f"/dev/dri/{n}") for n in nodes if n.startswith(("renderD", "card"))))


# The GL driver's libraries as Mesa ships them, by name.
GL_DRIVER = ("libEGL_mesa", "_dri.so", "libgallium", "libLLVM")


class ProcessTest(unittest.TestCase):
    def setUp(self):
        self.server = Pages(default=lambda path: f"<title>{path}</title><p>{path}</p>")
        self.addCleanup(self.server.close)
        self.port = self.server.server_address[1]
        self.owners = Owners()
        self.addCleanup(self.owners.end)
        self.proc = launch()
        # Passed on to the window's process, which is gone once the program has ended.
        self.addCleanup(stop, self.proc)

    def follow(self, host, path):
        self.owners.xclip(f"http://{host}:{self.port}{path}")
        wait_for(lambda: path in self.server.requests, f"the request of {path}")

    def test_one_web_process_serves_the_start_page_and_every_site_after_it(self):
        wait_for(lambda: web_processes(self.proc.pid), "the start page's web process")
        # 127.0.0.1 and localhost are two sites to the engine.
        self.follow("127.0.0.1", "/first.html")
        self.follow("localhost", "/second.html")
        self.follow("127.0.0.1", "/third.html")
        wait_for(lambda: len(web_processes(self.proc.pid)) == 1, "a single web process")
        # The engine starts spare processes a moment after a load, and keeps old ones a while.
        time.sleep(3)
        self.assertEqual(len(web_processes(self.proc.pid)), 1)

    def test_the_first_process_maps_no_engine_and_runs_one_thread(self):
        # The engine's libraries start threads as they load; a window forked from a process that
        # had them could find one of their locks held for ever and never show.
        wait_for(lambda: web_processes(self.proc.pid), "the start page's web process")
        with open(f"/proc/{self.proc.pid}/maps") as f:
            mapped = {line.split()[-1] for line in f if "/" in line}
        self.assertEqual(sorted(p for p in mapped if "webkit" in p or "libgtk" in p), [])
        self.assertEqual(os.listdir(f"/proc/{self.proc.pid}/task"), [str(self.proc.pid)])

    def test_without_a_gpu_device_the_program_loads_no_gl_driver(self):
        if has_gpu_device():
            self.skipTest("this machine has a GPU device")
        self.follow("127.0.0.1", "/first.html")
        wait_for(lambda: web_processes(self.proc.pid), "the page's web process")
        # Drawn and shown by now.
        time.sleep(2)
        # The window's process, which draws: the first process never starts GTK.
        window = next(p for p, name in descendants(self.proc.pid).items() if name == "kumoyari")
        with open(f"/proc/{window}/maps") as f:
            mapped = {line.split()[-1] for line in f if "/" in line}
        self.assertTrue(any("libwebkitgtk" in path for path in mapped), "not the program's map")
        self.assertEqual(sorted(p for p in mapped if any(n in p for n in GL_DRIVER)), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
