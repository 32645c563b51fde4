"""X servers a test or a bench starts for itself, on a free display, and stops."""
import os
import shutil
import subprocess
import tempfile


class Xvfb:
    """Xvfb on a display it picks itself (-displayfd), and a folder (`work`) for what its
    programs write. Without `reset` it keeps going when its last client leaves, as the tests'
    harness runs it."""

    def __init__(self, reset=False, screen="1280x1024x24"):
        self.work = tempfile.mkdtemp(prefix="kumoyari-x-")
        read_end, write_end = os.pipe()
        command = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten",
                   "tcp"] + ([] if reset else ["-noreset"])
        self.process = subprocess.Popen(command, pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.number = pipe.readline().strip()
        if not self.number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{self.number}"

    def env(self, base=None):
        """An environment whose programs use this server, on X11 even under Wayland, and keep
        their files in its folder."""
        env = dict(os.environ if base is None else base, DISPLAY=self.display, GDK_BACKEND="x11",
                   XDG_DATA_HOME=f"{self.work}/data", XDG_CACHE_HOME=f"{self.work}/cache",
                   XDG_CONFIG_HOME=f"{self.work}/config")
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


class BusyLoops:
    """Shell loops that keep cores busy, as a build beside the program would."""

    def __init__(self, count):
        self.loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]

    def stop(self):
        for loop in self.loops:
            loop.kill()
            loop.wait()
        self.loops = []


class SlowX:
    """An X display that answers late, as XWayland does when the compositor starts it for its
    first client: a socket of a free display number whose connections are taken at once but
    passed on to the real display (`display`, ":N") only `delay` seconds after the first came;
    from then on at once, as a started server answers."""

    def __init__(self, display, delay):
        import socket
        import threading
        self.delay, self.closed = delay, threading.Event()
        number = display.lstrip(':').split('.')[0]
        self.targets = [f"\0/tmp/.X11-unix/X{number}", f"/tmp/.X11-unix/X{number}"]
        # Both names a display has: the abstract one, and the file, which sandboxes bind in.
        self.listeners = []
        for number in range(90, 200):
            path = f"/tmp/.X11-unix/X{number}"
            if os.path.exists(path):
                continue
            abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                abstract.bind("\0" + path)
            except OSError:
                abstract.close()
                continue
            named = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            named.bind(path)
            self.listeners, self.path = [abstract, named], path
            break
        else:
            raise RuntimeError("no free display number")
        self.display = f":{number}"
        self.answered = []  # when each connection was first passed on
        self.started = None  # when the first connection came
        for listener in self.listeners:
            listener.listen(16)
            threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def _accept(self, listener):
        import threading
        while not self.closed.is_set():
            try:
                client, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        import socket
        import threading
        import time
        self.started = self.started or time.monotonic()
        if self.closed.wait(max(0.0, self.started + self.delay - time.monotonic())):
            client.close()
            return
        for target in self.targets:
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                server.connect(target)
                break
            except OSError:
                server.close()
        else:
            client.close()
            return
        self.answered.append(time.monotonic())

        def pipe(source, sink):
            try:
                while data := source.recv(65536):
                    sink.sendall(data)
            except OSError:
                pass
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        threading.Thread(target=pipe, args=(server, client), daemon=True).start()
        pipe(client, server)

    def close(self):
        self.closed.set()
        for listener in self.listeners:
            listener.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass
