"""What disturbs the program's web processes as the kernel or a stuck start would: stopping
them (SIGSTOP) or killing them as they appear."""
import os
import signal
import threading
import time

from .processes import web_processes


class Staller:
    """Stops the program's web processes with SIGSTOP: the first one, or every one, as soon as it
    appears or on demand; lets each go again after `hold` seconds if given."""

    def __init__(self, pid, every=False, at_sight=True, hold=None):
        self.pid, self.every, self.at_sight, self.hold = pid, every, at_sight, hold
        self.stopped, self.seen = [], set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.done.is_set():
            for web in web_processes(self.pid):
                if web in self.seen:
                    continue
                self.seen.add(web)
                if self.at_sight and (self.every or not self.stopped):
                    self.stop(web)
            time.sleep(0.005)

    def stop(self, web):
        try:
            os.kill(web, signal.SIGSTOP)
        except ProcessLookupError:
            return
        self.stopped.append(web)
        if self.hold is not None:
            threading.Timer(self.hold, self.cont, (web,)).start()

    def stop_now(self):
        """Stops the web processes running now; how many."""
        webs = web_processes(self.pid)
        for web in webs:
            self.seen.add(web)
            self.stop(web)
        return len(webs)

    @staticmethod
    def cont(web):
        try:
            os.kill(web, signal.SIGCONT)
        except ProcessLookupError:
            pass

    def finish(self):
        self.done.set()
        self.thread.join()
        # Stopped processes the program has not ended yet go with it; let them go first.
        for web in self.stopped:
            self.cont(web)


class Killer:
    """Kills the program's web processes, each `after` seconds after it appears, until stopped."""

    def __init__(self, pid, after=0.0):
        self.pid, self.after, self.seen = pid, after, {}
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            now = time.monotonic()
            for web in web_processes(self.pid):
                first = self.seen.setdefault(web, now)
                if now - first >= self.after:
                    try:
                        os.kill(web, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            time.sleep(0.002)

    def stop(self):
        self.done.set()
        self.thread.join()
