"""The real program against clipboard owners that are slow, hung or gone at once: what the user
copied is followed, and a report appears only for an owner that is there and at fault."""
import os
import signal
import subprocess
import threading
import time
import unittest

from Xlib import display

from program_test import EXE, PHRASE, PROMPT, Server, wait_for

OWNER = os.environ["KUMOYARI_MISBEHAVING_OWNER"]


class ClipboardProgramTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.x = display.Display()
        self.started = []  # every process this test started, ended by its id

    def tearDown(self):
        for proc in self.started:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self.server.shutdown()
        self.server.server_close()

    def spawn(self, args, **kwargs):
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                **kwargs)
        self.started.append(proc)
        return proc

    def start(self):
        self.proc = self.spawn([EXE])
        return self.proc

    def copy(self, text):
        """xclip in the foreground, serving the text until another owner takes over."""
        proc = self.spawn(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                          stdin=subprocess.PIPE)
        proc.stdin.write(text.encode())
        proc.stdin.close()
        return proc

    def titles(self):
        """The titles of the program's mapped top-level windows."""
        found = []
        for w in self.x.screen().root.query_tree().children:
            try:
                cls = w.get_wm_class()
                viewable = w.get_attributes().map_state == 2
                # One request, so that a title changing meanwhile is not read half old.
                prop = w.get_property(self.x.intern_atom("_NET_WM_NAME"),
                                      self.x.intern_atom("UTF8_STRING"), 0, 1 << 16)
            except Exception:
                continue
            if cls and "kumoyari" in cls and viewable:
                found.append(prop.value.decode() if prop else "")
        return found

    def reports(self):
        return self.titles().count("kumoyari")

    def requests(self, path):
        return self.server.requests.count(path)

    def test_an_address_copied_before_start_is_followed_without_a_report(self):
        self.copy(f"{self.base}/page.html")
        self.start()
        wait_for(lambda: self.requests("/page.html") == 1, "the copied page's request")
        wait_for(lambda: PHRASE in self.titles(), "the phrase caption")
        time.sleep(2.0)
        self.assertEqual(self.reports(), 0)

    def test_a_start_held_up_on_purpose_gives_no_report(self):
        # Stopped while it starts, the program runs its loop late; the owner's answer waits in
        # the socket meanwhile, and a bound counted from before the loop would call it late.
        for run in range(2):
            with self.subTest(run=run):
                path = f"/page.html?{run}"
                self.copy(f"{self.base}{path}")
                proc = self.start()
                # For 1.2 s after every 0.1 s it runs: some stop lands between its first
                # request and its loop, however its start-up falls.
                for _ in range(10):
                    time.sleep(0.1)
                    proc.send_signal(signal.SIGSTOP)
                    time.sleep(1.2)
                    proc.send_signal(signal.SIGCONT)
                wait_for(lambda: self.requests(path) == 1, "the copied page's request", 40)
                time.sleep(1.5)
                self.assertEqual(self.reports(), 0)
                proc.kill()
                proc.wait()

    def test_a_copy_made_while_a_report_is_open_is_followed(self):
        self.start()
        wait_for(lambda: PROMPT in self.titles(), "the prompt caption")
        self.spawn([OWNER, "hang"])
        wait_for(lambda: self.reports() == 1, "the report of the hung owner")
        self.copy(f"{self.base}/page.html")
        wait_for(lambda: self.requests("/page.html") == 1, "the page copied under the report")
        wait_for(lambda: PHRASE in self.titles(), "the phrase caption")
        self.assertEqual(self.reports(), 1, "the report stays, and no other joins it")

    def test_an_owner_answering_after_two_and_a_half_seconds_is_followed(self):
        self.start()
        wait_for(lambda: PROMPT in self.titles(), "the prompt caption")
        self.spawn([OWNER, "late", "2500", f"{self.base}/page.html"])
        wait_for(lambda: self.requests("/page.html") == 1, "the late owner's page")
        self.assertLessEqual(self.reports(), 1)

    def test_owners_that_quit_at_once_give_no_report(self):
        self.start()
        wait_for(lambda: PROMPT in self.titles(), "the prompt caption")
        # One after another, each gone the moment the program asks it for anything.
        for _ in range(8):
            self.spawn([OWNER, "quit"]).wait(timeout=20)
            time.sleep(0.3)
        # And eight at once.
        for owner in [self.spawn([OWNER, "quit"]) for _ in range(8)]:
            owner.wait(timeout=20)
        time.sleep(2.0)
        self.assertEqual(self.reports(), 0)
        self.copy(f"{self.base}/page.html")
        wait_for(lambda: self.requests("/page.html") == 1, "the page copied afterwards")


if __name__ == "__main__":
    unittest.main(verbosity=2)
