#!/usr/bin/env python3
"""The real program as launchers and terminals start it: signals the launcher ignored stay
ignored, a launcher that ignores SIGCHLD does not turn a crash into an end, Ctrl+Z and fg stop
and continue it, a close is final, and a crashed text of 10 MiB is kept only in part. Prints the
figures of each case."""
import os
import signal
import sys
import time
import unittest

from kumoyari_testing.processes import cpu_seconds, stat_fields
from kumoyari_testing.program import PHRASE, PROMPT, ProgramOnX

GUARD_S = 20.0


def ignoring(*signals):
    """What a launcher that ignores these signals leaves its child (nohup, a script's &)."""
    def setup():
        for sig in signals:
            signal.signal(sig, signal.SIG_IGN)
    return setup


def witness_says_followed(pid):
    """Whether the record the window's process keeps for the first one names a followed text:
    the memory file both hold, its header's byte 6."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if "kumoyari-witness" in os.readlink(f"/proc/{pid}/fd/{fd}"):
                with open(f"/proc/{pid}/fd/{fd}", "rb") as record:
                    return record.read(8)[6] == 1
        except OSError:
            continue
    return False


def state(pid):
    try:
        return stat_fields(pid)[0]
    except OSError:
        return "gone"


class LauncherTest(ProgramOnX):
    PAGES = {"/page.html": "<title>page</title><p>a page</p>"}

    def started(self, **popen):
        """The program, its window and the window's process, after the first tick, on an empty
        clipboard: what an earlier case copied would be followed at once."""
        self.clear_clipboard()
        proc = self.start(popen=popen)
        window = self.main_window()
        self.wait_for(lambda: self.caption(window) == PROMPT, "the first tick")
        return proc, window, self.window_process(proc)

    def report(self, what, **figures):
        print(f"\n{what}: " + ", ".join(f"{k} {v}" for k, v in figures.items()), file=sys.stderr,
              flush=True)

    def terminate(self, proc):
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=GUARD_S), -signal.SIGTERM)

    def test_signals_the_launcher_ignored_stay_ignored(self):
        for name, ignored in (("nohup", (signal.SIGHUP,)),
                              ("a script's &", (signal.SIGINT, signal.SIGQUIT))):
            with self.subTest(launcher=name):
                proc, window, process = self.started(preexec_fn=ignoring(*ignored))
                # The window names the process that draws it.
                pid = window.get_full_property(self.x.intern_atom("_NET_WM_PID"), 0)
                self.assertEqual(pid.value[0], process)
                self.follow(f"/page.html?before-{len(ignored)}")
                cpu = cpu_seconds(proc.pid)
                for sig in ignored:
                    proc.send_signal(sig)
                    os.kill(process, sig)
                time.sleep(1.0)
                self.assertIsNone(proc.poll(), "a signal the launcher ignored ended it")
                self.assertEqual(self.window_process(proc), process)
                began = time.monotonic()
                self.follow(f"/page.html?after-{len(ignored)}")
                self.report(f"{name}, its signals sent", cpu=f"{cpu_seconds(proc.pid) - cpu:.2f} s",
                            next_copy_to_request=f"{time.monotonic() - began:.2f} s")
                self.terminate(proc)

    def test_a_crash_with_sigchld_ignored_brings_the_window_back(self):
        proc, window, process = self.started(preexec_fn=ignoring(signal.SIGCHLD))
        self.follow("/page.html?before-the-crash")
        os.kill(process, signal.SIGABRT)
        began = time.monotonic()
        self.wait_for(lambda: self.window_process(proc) not in (None, process),
                      "a new window's process", GUARD_S)
        window = self.main_window(GUARD_S)
        took = time.monotonic() - began
        self.wait_for(lambda: self.caption(window) == PROMPT, "the new window's first tick")
        self.follow("/page.html?after-the-crash")
        self.report("SIGCHLD ignored, window crashed", window_back=f"{took:.2f} s",
                    status=proc.poll())
        self.terminate(proc)

    def test_ctrl_z_and_fg_stop_and_continue_the_whole_program(self):
        # In a process group of its own, as a terminal's job.
        proc, window, process = self.started(process_group=0)
        self.follow("/page.html?before-the-stop")
        os.killpg(proc.pid, signal.SIGTSTP)
        self.wait_for(lambda: state(proc.pid) == "T" and state(process) == "T", "Ctrl+Z",
                      GUARD_S)
        cpu = cpu_seconds(proc.pid)
        # Copied while it is stopped: followed once it goes on.
        self.copy(f"{self.base}/page.html?while-stopped")
        time.sleep(1.0)
        stopped_cpu = cpu_seconds(proc.pid) - cpu
        self.assertEqual(self.requests("/page.html?while-stopped"), 0)
        os.killpg(proc.pid, signal.SIGCONT)
        began = time.monotonic()
        self.wait_for(lambda: self.requests("/page.html?while-stopped") == 1, "the copy made while "
                      "stopped", GUARD_S)
        took = time.monotonic() - began
        # By either pid, as kill -STOP and kill -CONT do.
        for pid in (process, proc.pid):
            os.kill(pid, signal.SIGSTOP)
            self.wait_for(lambda: state(pid) == "T", "kill -STOP", GUARD_S)
            os.kill(pid, signal.SIGCONT)
            self.wait_for(lambda: state(pid) != "T", "kill -CONT", GUARD_S)
        self.follow("/page.html?after-the-stops")
        self.assertIsNone(proc.poll())
        self.report("Ctrl+Z, then fg", cpu_while_stopped=f"{stopped_cpu:.2f} s",
                    fg_to_request=f"{took:.2f} s")
        self.terminate(proc)

    def test_a_crash_once_the_window_is_closed_ends_the_program(self):
        proc, window, process = self.started()
        self.follow("/page.html?closing")
        self.screen.close(window)
        began = time.monotonic()
        # Once the window is gone, the close has been taken.
        self.wait_for(lambda: not self.windows(), "the window to go", GUARD_S, poll=0.002)
        crashed = state(process) not in ("gone", "Z")
        if crashed:
            os.kill(process, signal.SIGABRT)
        code = proc.wait(timeout=GUARD_S)
        self.assertIn(code, (0, -signal.SIGABRT))
        self.assertEqual(self.windows(), [], "the window came back")
        self.report("a crash after the close" if crashed else "closed before the crash came",
                    ended_with=code, after=f"{time.monotonic() - began:.2f} s")

    def test_a_crashed_text_of_ten_mebibytes_is_kept_in_part(self):
        proc, window, process = self.started()
        text = f"{self.base}/page.html?big=" + "x" * (10 << 20)
        self.copy(text)
        self.wait_for(lambda: self.caption(window) == PHRASE, "the text to be followed", GUARD_S)
        # The tick that set the caption goes on to record the text as it navigates.
        self.wait_for(lambda: witness_says_followed(proc.pid), "the text to be recorded", GUARD_S)
        os.kill(process, signal.SIGABRT)
        began = time.monotonic()
        # xclip serves a second requestor the rest of a transfer it had begun for another (one
        # place in its data for all): the old window's owner goes before the new one asks.
        self.clear_clipboard()
        self.wait_for(lambda: self.window_process(proc) not in (None, process),
                      "a new window's process", GUARD_S)
        window = self.main_window(GUARD_S)
        self.wait_for(lambda: self.caption(window) == PROMPT, "the new window's first tick",
                      GUARD_S)
        took = time.monotonic() - began
        # The same text, as a clipboard manager offers it again, is not followed: the caption
        # stays.
        self.copy(text)
        time.sleep(1.0)
        self.assertEqual(self.caption(window), PROMPT)
        with open(f"/proc/{self.window_process(proc)}/status", encoding="utf-8") as status:
            peak = next(line.split()[1] for line in status if line.startswith("VmHWM:"))
        self.follow("/page.html?after-the-big-text")
        self.report("10 MiB crashed text", window_back_and_ticking=f"{took:.2f} s",
                    new_window_peak_rss=f"{int(peak) // 1024} MiB")
        self.terminate(proc)


if __name__ == "__main__":
    unittest.main(verbosity=2)
