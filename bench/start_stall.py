#!/usr/bin/python3
"""The CPU the program spends while every web process it starts stalls (stopped with SIGSTOP as it
appears) for the first 30 s, beside a start that does not stall; how many web processes it
started, and how soon an address copied once the stall ends is requested.

  tests/e2e/with-xvfb.sh /usr/bin/python3 bench/start_stall.py build/release/app/kumoyari [seconds]
"""
import os
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e", "program"))
os.environ.setdefault("KUMOYARI_EXE", sys.argv[1] if len(sys.argv) > 1 else "")
from program_test import Server, descendants, wait_for  # noqa: E402
from stall_test import Staller  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def tree_cpu(pid):
    """CPU seconds of pid, its children it has waited for, and the descendants still running."""
    def own(p, waited):
        with open(f"/proc/{p}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime stime cutime cstime are fields 14-17; after the name, 12-15 of the rest.
        times = [int(v) for v in fields[11:15]]
        return sum(times if waited else times[:2])
    total = own(pid, True)
    for p in descendants(pid):
        try:
            total += own(p, False)
        except OSError:
            pass
    return total / TICK


def run(exe, seconds, stall):
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    program = subprocess.Popen([exe], stderr=subprocess.DEVNULL)
    staller = Staller(program.pid, every=True) if stall else None
    owner = None
    try:
        began = time.monotonic()
        time.sleep(seconds)
        cpu = tree_cpu(program.pid)
        started = len(staller.seen) if staller else 1
        if staller:
            staller.done.set()
            staller.thread.join()
            for web in staller.stopped:
                Staller.cont(web)
        copied = time.monotonic()
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        owner.stdin.write(f"{base}/page.html".encode())
        owner.stdin.close()
        wait_for(lambda: "/page.html" in server.requests, "the request", 60)
        return cpu, started, time.monotonic() - copied, time.monotonic() - began
    finally:
        if owner:
            owner.kill()
            owner.wait()
        if program.poll() is None:
            program.kill()
        program.wait()
        server.shutdown()
        server.server_close()


def main():
    exe = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    print(f"load average at start: {os.getloadavg()[0]:.2f}")
    for stall in (False, True):
        cpu, started, request, _ = run(exe, seconds, stall)
        what = "every web process stopped" if stall else "no stall"
        print(f"{what}: CPU of the program's tree over the first {seconds:.0f} s {cpu:.2f} s, "
              f"web processes started {started}, a copy after it requested in {request:.2f} s",
              flush=True)
    print(f"load average at end: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
