#!/usr/bin/python3
"""The web engine's processes behind the real program: the page shown has one web process, and
the start page and the pages left behind keep none alive; without a GPU device the program itself
sets up no GL."""
import http.server
import os
import subprocess
import threading
import time
import unittest

EXE = os.environ["KUMOYARI_EXE"]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        body = f"<title>{self.path}</title><p>{self.path}</p>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def wait_for(condition, what, timeout=30.0):
    """Polls until condition() is true; the timeout only guards against a hang."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def web_processes(pid):
    """The web processes below pid (the sandbox puts two bubblewrap processes between)."""
    parent = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parent[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]),
                              stat[stat.index("(") + 1:stat.rindex(")")])
    tree = [pid]
    for p in tree:
        tree.extend(c for c, (pp, _) in parent.items() if pp == p)
    return [p for p in tree[1:] if parent[p][1] == "WebKitWebProces"]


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
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.requests = []
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]
        self.owners = []
        self.proc = subprocess.Popen([EXE])

    def tearDown(self):
        # Passed on to the window's process, which is gone once the program has ended.
        self.proc.terminate()
        self.proc.wait()
        for owner in self.owners:
            owner.kill()
            owner.wait()
        self.server.shutdown()
        self.server.server_close()

    def copy(self, text):
        """A fresh xclip owns the CLIPBOARD with text; it serves it in the foreground."""
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        self.owners.append(owner)

    def follow(self, host, path):
        self.copy(f"http://{host}:{self.port}{path}")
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

    def test_without_a_gpu_device_the_program_loads_no_gl_driver(self):
        if has_gpu_device():
            self.skipTest("this machine has a GPU device")
        self.follow("127.0.0.1", "/first.html")
        wait_for(lambda: web_processes(self.proc.pid), "the page's web process")
        # Drawn and shown by now.
        time.sleep(2)
        with open(f"/proc/{self.proc.pid}/maps") as f:
            mapped = {line.split()[-1] for line in f if "/" in line}
        self.assertTrue(any("libwebkitgtk" in path for path in mapped), "not the program's map")
        self.assertEqual(sorted(p for p in mapped if any(n in p for n in GL_DRIVER)), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
