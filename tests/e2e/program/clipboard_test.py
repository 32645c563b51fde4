"""The real program against clipboard owners that are slow, hung or gone at once: what the user
copied is followed, and a report appears only for an owner that is there and at fault."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

from kumoyari_testing.processes import stop
from kumoyari_testing.program import PHRASE, PROMPT, ProgramOnX, launch

from program_test import PAGES

OWNER = os.environ["KUMOYARI_MISBEHAVING_OWNER"]


class ClipboardProgramTest(ProgramOnX):
    PAGES = PAGES

    def spawn(self, args):
        """A misbehaving owner, ended with the test's other owners."""
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.owners.procs.append(proc)
        return proc

    def start(self):
        self.proc = super().start()
        return self.proc

    def titles(self):
        """The titles of the program's mapped top-level windows."""
        return self.screen.titles()

    def reports(self):
        return self.titles().count("kumoyari")

    def test_an_address_copied_before_start_is_followed_without_a_report(self):
        self.copy(f"{self.base}/page.html")
        self.start()
        self.wait_for(lambda: self.requests("/page.html") == 1, "the copied page's request")
        self.wait_for(lambda: PHRASE in self.titles(), "the phrase caption")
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
                self.wait_for(lambda: self.requests(path) == 1, "the copied page's request", 40)
                time.sleep(1.5)
                self.assertEqual(self.reports(), 0)
                stop(proc)

    def test_a_copy_made_while_a_report_is_open_is_followed(self):
        self.start()
        self.wait_for(lambda: PROMPT in self.titles(), "the prompt caption")
        self.spawn([OWNER, "hang"])
        self.wait_for(lambda: self.reports() == 1, "the report of the hung owner")
        self.copy(f"{self.base}/page.html")
        self.wait_for(lambda: self.requests("/page.html") == 1, "the page copied under the report")
        self.wait_for(lambda: PHRASE in self.titles(), "the phrase caption")
        self.assertEqual(self.reports(), 1, "the report stays, and no other joins it")

    def test_an_owner_answering_after_two_and_a_half_seconds_is_followed(self):
        self.start()
        self.wait_for(lambda: PROMPT in self.titles(), "the prompt caption")
        self.spawn([OWNER, "late", "2500", f"{self.base}/page.html"])
        self.wait_for(lambda: self.requests("/page.html") == 1, "the late owner's page")
        self.assertLessEqual(self.reports(), 1)

    def test_owners_that_quit_at_once_give_no_report(self):
        self.start()
        self.wait_for(lambda: PROMPT in self.titles(), "the prompt caption")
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
        self.wait_for(lambda: self.requests("/page.html") == 1, "the page copied afterwards")

    def mark(self, toolkit, text, hint):
        """A Qt 5 or GTK 3 program owning the clipboard with text marked as password managers do."""
        return self.owners.marked(toolkit, text, hint,
                                  env=dict(os.environ, QT_QPA_PLATFORM="xcb", GDK_BACKEND="x11"))

    def test_what_a_password_manager_marks_secret_is_never_requested(self):
        # What the program says of a secret it skipped, and never the secret itself.
        log = tempfile.TemporaryFile()
        self.proc = launch(stdout=subprocess.DEVNULL, stderr=log)
        self.programs.append(self.proc)
        self.wait_for(lambda: PROMPT in self.titles(), "the prompt caption")
        for toolkit in ("qt5", "gtk3"):
            with self.subTest(toolkit=toolkit):
                # The same program's copy marked otherwise is followed: its text can be read.
                public = f"/public-{toolkit}"
                self.mark(toolkit, self.base + public, "public")
                self.wait_for(lambda: self.requests(public) == 1,
                              f"the {toolkit} owner's public page")
                secret = f"/secret-{toolkit}?token=hunter2"
                self.mark(toolkit, self.base + secret, "secret")
                time.sleep(2.5)
                self.assertEqual(self.requests(secret), 0, "the secret was requested")
                # The same text copied without the mark is a new copy.
                self.copy(self.base + secret)
                self.wait_for(lambda: self.requests(secret) == 1, "the same text copied unmarked")
        self.assertEqual(self.reports(), 0)
        stop(self.proc)
        log.seek(0)
        said = log.read().decode(errors="replace")
        log.close()
        self.assertEqual(said.count("left unread what a password manager marked secret"), 2, said)
        self.assertNotIn("hunter2", said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
