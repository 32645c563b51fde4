#!/usr/bin/python3
"""kumoyari and surf (the same WebKit engine on GTK 3) started alternately on one X server, with a
local web server, printing each one's figures and kumoyari's ratio to surf's.

Runs on an X server of its own (side_by_side.sh starts it). Each round starts, in this order:
  kumoyari      with an address on the clipboard: window mapped, first request, page loaded,
                PSS of the process tree with the page shown, then copies of other addresses;
  kumoyari-cairo  the same with GSK_RENDERER=cairo, without the copies;
  surf          with the address on its command line, up to the PSS, then the same follows
                through its _SURF_GO property (no poll: the engine's own share of a follow);
  floor         the least program on the engine (a window, a view, the address on its command
                line loaded at once; kumoyari's renderer settings), up to the PSS;
  kumoyari      with an empty clipboard: the start page, then the first copy after it;
  surf          with no address: its blank page, then the first _SURF_GO after it.
One unmeasured start of each program comes first, so that every measured start finds the caches
a second start finds; with --cold, the page cache is dropped before every start instead, as after
logging in (root only; files that a running process maps stay cached). With --no-bus the
programs have no session bus (as from a plain shell); by default they have the bus of the
harness, whose accessibility bus GTK reaches, as on a desktop. Follows alternate between an address on the site shown and one on another
loopback host: the engine may need a new web process for another site, and copies from elsewhere
are mostly of other sites.
"""
import argparse
import os
import random
import select
import statistics
import subprocess
import sys
import tempfile
import time

from kumoyari_testing.pages import Page, Pages
from kumoyari_testing.processes import WEB_PROCESS, descendants, pss_kib, stop
from Xlib import X, display, protocol

PROMPT = "リンクを突き進むか、URLをさっさとクリップボードに送り込め！"
HOSTS = ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"]
SETTLE_S = 3.0  # after the page loaded, before the PSS: lets the engine start what it keeps
IDLE_S = 2.0  # after the start page is shown, before the first copy: a user reads it first
TIMEOUT_S = 20.0

PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>{name}</title>
<style>body {{ font-family: sans-serif; margin: 2em; line-height: 1.5 }}</style>
<h1>{name}</h1>{text}
<script>addEventListener("load", () => {{ new Image().src = "/loaded{path}"; }});</script>
"""
TEXT = "<p>" + "A paragraph of ordinary text on an ordinary page. " * 12 + "</p>"

requests = {}  # path -> time of its first arrival


def page(path):
    """Every path is a page of its own, which says when it has loaded; what it asks then is
    answered empty."""
    if path.startswith("/loaded/") or path == "/favicon.ico":
        return Page(b"", "text/plain")
    return Page(PAGE.format(name=path.strip("/"), path=path, text=TEXT),
                headers={"Cache-Control": "no-store"})


class Http:
    """One server per loopback host, all on one port."""

    def __init__(self):
        self.servers = [Pages(default=page)]
        self.port = self.servers[0].server_address[1]
        for host in HOSTS[1:]:
            self.servers.append(Pages(default=page, host=host, port=self.port))
        for server in self.servers:
            server.on_request = lambda path: requests.setdefault(path, time.monotonic())

    def url(self, host, path):
        return f"http://{HOSTS[host % len(HOSTS)]}:{self.port}{path}"

    def close(self):
        for server in self.servers:
            server.close()


class Screen:
    """The X server: top-level windows as they are mapped, and the clipboard."""

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.clipboard = self.d.intern_atom("CLIPBOARD")
        self.maps = []  # (time, window)
        self.owner = None  # the xclip serving the clipboard now

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            while self.d.pending_events():
                ev = self.d.next_event()
                if ev.type == X.MapNotify and not ev.override:
                    self.maps.append((time.monotonic(), ev.window))
            left = end - time.monotonic()
            if left <= 0:
                return
            select.select([self.d], [], [], min(left, 0.002))

    def wait(self, condition, what, timeout=TIMEOUT_S):
        end = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                raise TimeoutError(f"timed out waiting for {what}")
            self.pump(0.002)

    def mapped(self, wm_class, since):
        for at, window in self.maps:
            if at < since:
                continue
            try:
                cls = window.get_wm_class()
            except Exception:
                continue
            if cls and wm_class in cls:
                return at, window
        return None

    def caption(self, window):
        try:
            prop = window.get_full_property(self.d.intern_atom("_NET_WM_NAME"),
                                            self.d.intern_atom("UTF8_STRING"))
        except Exception:
            return ""
        # A caption read while it changes may come cut inside a character.
        return prop.value.decode(errors="replace") if prop else ""

    def copy(self, text):
        """Makes a new xclip the CLIPBOARD's owner; returns when it owns it."""
        before = self.d.get_selection_owner(self.clipboard)
        xclip = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        xclip.stdin.write(text.encode())
        xclip.stdin.close()
        self.wait(lambda: self.d.get_selection_owner(self.clipboard) not in (before, X.NONE),
                  "xclip to own the clipboard", 10)
        owned = time.monotonic()
        # The old owner leaves once it has lost the selection; make sure of it.
        if self.owner is not None:
            stop(self.owner, timeout=5)
        self.owner = xclip
        return owned

    def clear(self):
        """Leaves the clipboard without an owner."""
        protocol.request.SetSelectionOwner(display=self.d.display, window=X.NONE,
                                           selection=self.clipboard, time=X.CurrentTime)
        self.d.sync()
        if self.owner is not None:
            stop(self.owner, timeout=5)
            self.owner = None

    def set_surf_go(self, window, url):
        go, utf8 = self.d.intern_atom("_SURF_GO"), self.d.intern_atom("UTF8_STRING")
        # Taken before the flush: the request can come before the flush returns.
        sent = time.monotonic()
        window.change_property(go, utf8, 8, url.encode())
        self.d.flush()
        return sent

    def close(self):
        if self.owner is not None:
            stop(self.owner, timeout=5)
        self.d.close()


def drop_page_cache():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def process_tree(pid):
    """pid and the processes below it, with their names."""
    return {pid: name(pid), **descendants(pid)}


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class Bench:
    def __init__(self, kumoyari, floor, copies, cold, bus):
        self.kumoyari = kumoyari
        self.floor = floor
        self.bus = bus
        self.copies = copies
        self.cold = cold
        self.http = Http()
        self.x = Screen()
        self.home = tempfile.mkdtemp(prefix="side-by-side-")
        self.serial = 0
        self.figures = {}  # (program, figure) -> [values]
        self.failures = []
        self.started = []  # every program started, to make sure each has ended

    def record(self, program, figure, value):
        self.figures.setdefault((program, figure), []).append(value)

    def path(self, kind):
        self.serial += 1
        return f"/{kind}/{self.serial}"

    def env(self, program, extra):
        # Each program keeps its own folders from start to start, as on a user's machine.
        base = os.path.join(self.home, program)
        env = dict(os.environ, HOME=base, XDG_DATA_HOME=f"{base}/data",
                   XDG_CACHE_HOME=f"{base}/cache", XDG_CONFIG_HOME=f"{base}/config")
        env.pop("GSK_RENDERER", None)
        if not self.bus:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update(extra)
        for key in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            os.makedirs(env[key], exist_ok=True)
        return env

    def start(self, argv, program, extra=None):
        assert all(p.poll() is not None for p in self.started), "a program is still running"
        if self.cold:
            drop_page_cache()
        started = time.monotonic()
        proc = subprocess.Popen(argv, env=self.env(program, extra or {}),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(proc)
        return proc, started

    def stop(self, proc):
        tree = list(descendants(proc.pid))
        stop(proc, timeout=5)
        # The engine's processes end with the program; wait for it, and end a straggler.
        end = time.monotonic() + 10
        while time.monotonic() < end and any(os.path.exists(f"/proc/{p}") for p in tree):
            time.sleep(0.05)
        for p in tree:
            if os.path.exists(f"/proc/{p}"):
                try:
                    os.kill(p, 9)
                except OSError:
                    pass

    def arrival(self, path):
        return self.x.wait(lambda: requests.get(path), f"the request of {path}")

    def measure_start(self, program, argv, wm_class, path, extra=None, measure=True):
        """From exec to the PSS with the page of path shown; returns the running process."""
        proc, started = self.start(argv, program, extra)
        try:
            mapped, window = self.x.wait(lambda: self.x.mapped(wm_class, started), "the window")
            requested = self.arrival(path)
            loaded = self.arrival("/loaded" + path)
        except BaseException:
            # Left running, it would follow the next start's copies.
            self.stop(proc)
            raise
        self.x.pump(SETTLE_S)
        tree = process_tree(proc.pid)
        if measure:
            self.record(program, "exec → window mapped, ms", (mapped - started) * 1000)
            self.record(program, "exec → request, ms", (requested - started) * 1000)
            self.record(program, "exec → page loaded, ms", (loaded - started) * 1000)
            self.record(program, "PSS of the process tree, MiB",
                        sum(pss_kib(p) for p in tree) / 1024)
            # The process that draws the window: kumoyari's is below the one started.
            own = [p for p, named in tree.items() if named == tree[proc.pid]][-1]
            self.record(program, "PSS of the window's process, MiB", pss_kib(own) / 1024)
            self.record(program, "web processes", list(tree.values()).count(WEB_PROCESS))
        return proc, window

    def follows(self, program, proc, count, follow, measure):
        """count follows of the shown page, alternating the same site and another site."""
        for i in range(count):
            self.x.pump(random.uniform(0.3, 0.6))  # a random phase against the 100 ms poll
            kind = "same site" if i % 2 == 0 else "another site"
            path = self.path("follow")
            sent = follow(self.http.url(0 if i % 2 == 0 else 1 + i // 2, path))
            requested = self.arrival(path)
            self.arrival("/loaded" + path)
            if measure:
                self.record(program, f"follow → request, {kind}, ms", (requested - sent) * 1000)
        if measure and count > 0:
            tree = process_tree(proc.pid)
            self.record(program, f"web processes after {count} follows",
                        list(tree.values()).count(WEB_PROCESS))
            self.record(program, f"PSS after {count} follows, MiB",
                        sum(pss_kib(p) for p in tree) / 1024)

    def kumoyari_start(self, program, extra, copies, measure=True):
        path = self.path("start")
        self.x.copy(self.http.url(0, path))
        proc, _ = self.measure_start(program, [self.kumoyari], "kumoyari", path, extra, measure)
        try:
            self.follows(program, proc, copies, self.x.copy, measure)
        finally:
            self.stop(proc)

    def surf_start(self, follows, measure=True):
        path = self.path("start")
        proc, window = self.measure_start("surf", ["surf", self.http.url(0, path)], "surf", path,
                                          None, measure)
        try:
            self.follows("surf", proc, follows, lambda url: self.x.set_surf_go(window, url),
                         measure)
        finally:
            self.stop(proc)

    def floor_start(self, measure=True):
        path = self.path("start")
        proc, _ = self.measure_start("floor", [self.floor, self.http.url(0, path)], "webkit-floor",
                                     path, None, measure)
        self.stop(proc)

    def kumoyari_first_copy(self):
        self.x.clear()
        proc, started = self.start([self.kumoyari], "kumoyari")
        try:
            _, window = self.x.wait(lambda: self.x.mapped("kumoyari", started), "the window")
            self.x.wait(lambda: self.x.caption(window) == PROMPT, "the start page")
            self.x.pump(IDLE_S)
            path = self.path("first")
            copied = self.x.copy(self.http.url(1, path))
            self.record("kumoyari", "first follow after start → request, ms",
                        (self.arrival(path) - copied) * 1000)
            self.arrival("/loaded" + path)
        finally:
            self.stop(proc)

    def surf_first_go(self):
        proc, started = self.start(["surf"], "surf")
        try:
            _, window = self.x.wait(lambda: self.x.mapped("surf", started), "the window")
            self.x.pump(IDLE_S)
            path = self.path("first")
            sent = self.x.set_surf_go(window, self.http.url(1, path))
            self.record("surf", "first follow after start → request, ms",
                        (self.arrival(path) - sent) * 1000)
            self.arrival("/loaded" + path)
        finally:
            self.stop(proc)

    def round(self, measure=True):
        runs = [lambda: self.kumoyari_start("kumoyari", None, self.copies, measure),
                lambda: self.kumoyari_start("kumoyari-cairo", {"GSK_RENDERER": "cairo"}, 0,
                                            measure),
                lambda: self.surf_start(self.copies, measure),
                lambda: self.floor_start(measure)]
        if measure:
            runs += [self.kumoyari_first_copy, self.surf_first_go]
        for run in runs:
            try:
                run()
            except TimeoutError as e:
                # A start that never gets there is a figure too: counted, and the round goes on.
                self.failures.append(str(e))
                print(f"failed: {e}", file=sys.stderr)

    def close(self):
        self.x.close()
        self.http.close()


def median(values):
    return statistics.median(values)


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]


def report(bench, rounds, started_load, ended_load):
    programs = ["kumoyari", "kumoyari-cairo", "surf", "floor"]
    f = bench.figures
    cold = ", the page cache dropped before every start" if bench.cold else ""
    cold += ", a session bus" if bench.bus else ", no session bus"
    print(f"\n{rounds} rounds, interleaved{cold}; load average {started_load} at the start, "
          f"{ended_load} at the end")
    print(f"{'median (p95) of each figure':40}" + "".join(f"{p:>20}" for p in programs)
          + f"{'kumoyari/surf':>15}{'kumoyari/floor':>15}")
    for figure in ["exec → window mapped, ms", "exec → request, ms", "exec → page loaded, ms",
                   "PSS of the process tree, MiB", "PSS of the window's process, MiB",
                   "web processes"]:
        row = [f.get((p, figure)) for p in programs]
        cells = "".join(f"{f'{median(v):.1f} ({p95(v):.1f})':>20}" if v else f"{'-':>20}"
                        for v in row)
        ratio = "".join(f"{median(row[0]) / median(row[i]):15.2f}" if row[0] and row[i] else
                        f"{'':15}" for i in (2, 3))
        print(f"{figure:40}{cells}{ratio}")
    print(f"\n{'follow → request, ms':40}{'n':>5}{'median':>9}{'p95':>9}{'max':>9}"
          "   (kumoyari: a copy, read by the 100 ms poll; surf: _SURF_GO, no poll)")
    for program in ("kumoyari", "surf"):
        both = []
        for kind in ("same site", "another site"):
            values = f.get((program, f"follow → request, {kind}, ms"), [])
            both += values
            if values:
                print(f"  {program + ', ' + kind:38}{len(values):5}{median(values):9.1f}"
                      f"{p95(values):9.1f}{max(values):9.1f}")
        if both:
            print(f"  {program + ', all':38}{len(both):5}{median(both):9.1f}{p95(both):9.1f}"
                  f"{max(both):9.1f}")
        first = f.get((program, "first follow after start → request, ms"), [])
        if first:
            print(f"  {program + ', first after start':38}{len(first):5}{median(first):9.1f}"
                  f"{p95(first):9.1f}{max(first):9.1f}")
    for (program, figure), values in sorted(f.items()):
        if figure.startswith(("web processes after", "PSS after")):
            print(f"{program} {figure}: median {median(values):.1f}, max {max(values):.1f}")
    if bench.failures:
        print(f"\n{len(bench.failures)} starts failed: " + "; ".join(bench.failures))
    print("\nevery value, in the order taken:")
    for (program, figure), values in sorted(f.items()):
        print(f"  {program:15} {figure:42} " + " ".join(f"{v:.0f}" for v in values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kumoyari", help="the kumoyari executable")
    parser.add_argument("--rounds", type=int, default=12)
    parser.add_argument("--copies", type=int, default=5, help="follows in each round")
    parser.add_argument("--floor", help="the engine's floor program (default: beside kumoyari's"
                        " build, bench/startup/kumoyari_bench_floor)")
    parser.add_argument("--no-bus", action="store_true",
                        help="start the programs without a session bus")
    parser.add_argument("--cold", action="store_true",
                        help="drop the page cache before every start (root)")
    args = parser.parse_args()
    if args.cold:
        try:
            drop_page_cache()
        except OSError as e:
            sys.exit(f"side_by_side: cannot drop the page cache ({e}); --cold needs root")

    load = lambda: " ".join(open("/proc/loadavg").read().split()[:3])
    started_load = load()
    floor = args.floor or os.path.join(os.path.dirname(os.path.abspath(args.kumoyari)), "..",
                                       "bench", "startup", "kumoyari_bench_floor")
    bench = Bench(os.path.abspath(args.kumoyari), os.path.abspath(floor), args.copies, args.cold,
                  not args.no_bus)
    try:
        bench.round(measure=False)
        for r in range(args.rounds):
            bench.round()
            print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)
    finally:
        bench.close()
    report(bench, args.rounds, started_load, load())


if __name__ == "__main__":
    main()
