#!/usr/bin/env python3
"""The real program's command line, with no display: every case must end before a window would
be opened, so a case that reached for the display would end with 1 instead."""
import os
import subprocess
import unittest

EXE = os.environ["KUMOYARI_EXE"]
VERSION = os.environ["KUMOYARI_VERSION"]


def run(*args, stdout=subprocess.PIPE, display=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    if display:
        env["DISPLAY"] = display
    return subprocess.run([EXE, *args], env=env, stdout=stdout, stderr=subprocess.PIPE,
                          text=True, timeout=60)


class CommandLineTest(unittest.TestCase):
    def test_help_and_version_print_to_stdout_and_succeed(self):
        help = run("--help")
        self.assertEqual((help.returncode, help.stderr), (0, ""))
        self.assertIn("Usage:\n  kumoyari", help.stdout)
        self.assertIn("--version", help.stdout)
        self.assertIn("Exit status", help.stdout)

        version = run("--version")
        self.assertEqual((version.returncode, version.stderr), (0, ""))
        self.assertEqual(version.stdout.splitlines()[0], f"kumoyari {VERSION}")
        self.assertIn("License MIT", version.stdout)

    def test_anything_else_is_a_usage_error(self):
        cases = {
            "unknown long option": (["--bogus"], "--bogus"),
            "short option": (["-h"], "-h"),
            "an address": (["http://127.0.0.1/page.html"], "'http://127.0.0.1/page.html'"),
            "an address after --": (["--", "http://127.0.0.1/"], "'http://127.0.0.1/'"),
            "help with an argument": (["--help", "extra"], "'extra'"),
        }
        for name, (args, named) in cases.items():
            with self.subTest(name):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertTrue(lines[0].startswith("kumoyari: "), lines)
                self.assertIn(named, lines[0])
                self.assertEqual(lines[1:], ["Try 'kumoyari --help' for more information."])

    def test_no_arguments_without_a_display_fails_with_one(self):
        # A display no server listens at is not tried again: the report comes at once.
        free = next(n for n in range(1000, 2000) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        cases = {"DISPLAY unset": (None, "(DISPLAY is not set)"),
                 "no server at DISPLAY": (f":{free}", f":{free}")}
        for name, (display, named) in cases.items():
            with self.subTest(name):
                result = run(display=display)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"kumoyari: Cannot open the display {named}\n")

    def test_version_that_cannot_be_written_fails(self):
        with open("/dev/full", "w") as full:
            self.assertEqual(run("--version", stdout=full).returncode, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
