#!/usr/bin/python3
"""The web engine's processes behind the real program: the page shown has one web process, and
the start page and the pages left behind keep none alive; without a GPU device the program itself
sets up no GL; only the window's process leaves the engine's allocator."""
import os
import time
import unittest

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import (NETWORK_PROCESS, WEB_PROCESS, descendants, stop,
                                        web_processes)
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
# The engine's own allocator reserves tens of GiB of address space as it starts; the C library's
# nowhere near as much.
ENGINE_HEAP_KIB = 16 << 20


def address_space_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmSize:"))


def maps(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {line.split()[-1] for line in f if "/" in line}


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

    def window(self):
        """The window's process, which draws: the first process never starts GTK."""
        return next(p for p, name in descendants(self.proc.pid).items() if name == "kumoyari")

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
        mapped = maps(self.proc.pid)
        self.assertEqual(sorted(p for p in mapped if "webkit" in p or "libgtk" in p), [])
        self.assertEqual(os.listdir(f"/proc/{self.proc.pid}/task"), [str(self.proc.pid)])

    def test_without_a_gpu_device_the_program_loads_no_gl_driver(self):
        if has_gpu_device():
            self.skipTest("this machine has a GPU device")
        self.follow("127.0.0.1", "/first.html")
        wait_for(lambda: web_processes(self.proc.pid), "the page's web process")
        # Drawn and shown by now.
        time.sleep(2)
        mapped = maps(self.window())
        self.assertTrue(any("libwebkitgtk" in path for path in mapped), "not the program's map")
        self.assertEqual(sorted(p for p in mapped if any(n in p for n in GL_DRIVER)), [])

    def test_the_window_allocates_with_the_c_library_and_the_engines_processes_with_their_own(self):
        # The engine's allocator spins on its locks, and the window's threads could spin on
        # each other's for seconds as a start on a busy machine asks for its first page.
        self.follow("127.0.0.1", "/first.html")
        wait_for(lambda: web_processes(self.proc.pid), "the page's web process")
        below = descendants(self.proc.pid)
        self.assertIn(NETWORK_PROCESS, below.values())
        for pid, name in below.items():
            if name in (WEB_PROCESS, NETWORK_PROCESS):
                self.assertGreater(address_space_kib(pid), ENGINE_HEAP_KIB, name)
        window = self.window()
        # A sanitizer's runtime takes the allocations of every library, and its shadow the
        # address space: nothing to tell there.
        if not any("libasan" in path for path in maps(window)):
            self.assertLess(address_space_kib(window), ENGINE_HEAP_KIB)


if __name__ == "__main__":
    unittest.main(verbosity=2)
