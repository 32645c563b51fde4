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
