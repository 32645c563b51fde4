#!/usr/bin/env python3
"""The drift check catches real drifts: each case changes one language of a copy of today's
documentation the way a hurried edit would, and the check must name what differs."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import docs_in_step

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]

FILES = ["README.md", "README.ja.md", "app/kumoyari.1.in", "app/kumoyari.ja.1.in", "CMakeLists.txt"]

# (file changed, text replaced, replacement, what the report must say)
DRIFTS = [
    ("README.md", "- A page's `print()`", "- F8 or Ctrl+H loads the page again.\n- A page's `print()`",
     "keys: only in README.md: Ctrl+H, F8"),
    ("README.ja.md", "scripts/run.sh     # install", "scripts/run.sh     # installs",
     "+scripts/run.sh     # installs"),
    ("README.md", "| 2 | a wrong command line", "| 3 | a wrong command line", "exit statuses"),
    ("README.ja.md", "218 / 403 ms", "218 / 404 ms",
     "figures: only in README.md: 403ms; only in README.ja.md: 404ms"),
    ("README.md", "| 1 | no display could be opened |", "| 1.5 | no display could be opened |",
     "figures in tables: README.md has ['', '', '', '0 1.5 2']"),
    ("README.ja.md", "1 コアの 0.1〜0.5 %", "1 コアの 0.1〜0.3 %", "only in README.ja.md: 0.3%"),
    ("README.md", "Format C++ with", "`scripts/test-release.sh RELEASE` tests a release. Format C++ with",
     "code spans: only in README.md: scripts/test-release.sh RELEASE"),
    ("README.md", "| Wayland without data control",
     "| Debian 13 | X11 | X11 `CLIPBOARD` | followed |\n| Wayland without data control",
     "tables (rows x columns)"),
    ("README.ja.md", "## コマンドライン", "## キー\n\nなし。\n\n## コマンドライン", "heading levels"),
    ("README.ja.md", "](docs/screenshot.png)", "](docs/screenshot-ja.png)",
     "links: only in README.md: docs/screenshot.png"),
    ("CMakeLists.txt", "VERSION 0.1.0", "VERSION 0.2.0", "CMakeLists.txt sets 0.2.0"),
    ("app/kumoyari.1.in", ".SH EXIT STATUS", ".TP\n.B \\-\\-verbose\nSay more.\n.SH EXIT STATUS",
     "options: only in app/kumoyari.1.in: --verbose"),
    ("app/kumoyari.ja.1.in", ".B 2\nコマンドライン", ".B 3\nコマンドライン", "tagged entries (.TP)"),
    ("app/kumoyari.ja.1.in", ".SH 例", ".SH キー\n.TP\n.B F7\n再読み込み。\n.SH 例",
     "keys: only in app/kumoyari.1.in: -; only in app/kumoyari.ja.1.in: F7"),
    ("app/kumoyari.1.in", ".RB [ \\-\\-help | \\-\\-version ]",
     ".RB [ \\-\\-help | \\-\\-version ]\n.I address", "synopsis"),
    ("app/kumoyari.ja.1.in", "| xclip \\-selection clipboard", "| wl-copy", "examples"),
]


class DocsInStepTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="docs_in_step."))
        self.addCleanup(shutil.rmtree, self.root)
        for name in FILES:
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(ROOT / name, self.root / name)

    def check(self):
        return subprocess.run([sys.executable, str(HERE / "docs_in_step.py"), str(self.root)],
                              capture_output=True, text=True)

    def test_todays_documentation_agrees(self):
        # Without this the drifts below would be found whatever they were.
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_drift_is_found_and_named(self):
        for name, old, new, reported in DRIFTS:
            with self.subTest(file=name, change=new):
                path = self.root / name
                original = path.read_text(encoding="utf-8")
                self.assertIn(old, original, "the case no longer applies to today's file")
                path.write_text(original.replace(old, new, 1), encoding="utf-8")
                try:
                    found = "\n".join(docs_in_step.differences(self.root))
                finally:
                    path.write_text(original, encoding="utf-8")
                self.assertIn(reported, found)

    def test_a_drift_fails_the_command(self):
        path = self.root / "README.ja.md"
        path.write_text(path.read_text(encoding="utf-8").replace("Ctrl+C", "Ctrl+V"), encoding="utf-8")
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("keys: only in README.md: Ctrl+C; only in README.ja.md: Ctrl+V", result.stdout)


if __name__ == "__main__":
    unittest.main()
