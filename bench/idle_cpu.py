#!/usr/bin/env python3
"""The CPU of the program's processes (its window's and web processes too) while the clipboard
holds a text it has followed and nothing changes: a small address, then 10 MiB of ASCII and of
Japanese text, under a UTF-8 and a Shift_JIS locale. xclip owns the clipboard. Prints the share
of one core over 10 s for each case, and the processes' proportional memory (PSS) at the end.

    tests/e2e/with-xvfb.sh bench/idle_cpu.py build/release/app/kumoyari [seconds]

The Shift_JIS locale is compiled into a temporary folder with localedef (Debian's locales
package has the sources); without it those cases are skipped.
"""
import os
import subprocess
import sys
import tempfile
import time

from kumoyari_testing.clipboard import Owners
from kumoyari_testing.processes import cpu_seconds, descendants, pss_kib, stop
from kumoyari_testing.program import PHRASE, PROMPT
from kumoyari_testing.waiting import wait_for

MIB = 1 << 20


def make_text(kind, size):
    unit = {
        "small": "http://example.test/a",
        "ascii": "see http://example.test/page?q=kumoyari&n=42 and more text; ",
        "japanese": "http://例え.test/ページ を開く 漢字かな交じり and ASCII words; ",
    }[kind]
    if kind == "small":
        return unit.encode()
    data = unit.encode() * (size // len(unit.encode()) + 1)
    return data[:size].decode(errors="ignore").encode()


def window_named(name):
    found = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], capture_output=True)
    return found.returncode == 0


def shift_jis_locale(folder):
    path = os.path.join(folder, "ja_JP.SJIS")
    subprocess.run(["localedef", "-c", "--no-warnings=ascii", "-i", "ja_JP", "-f", "SHIFT_JIS", path],
                   capture_output=True)
    return os.path.isdir(path)


def measure(exe, env, text, seconds):
    program = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    owners = Owners()
    try:
        wait_for(lambda: window_named(PROMPT), "the prompt caption")
        # The text arrives once the program runs, so the phrase caption says it was followed.
        owners.xclip(text)
        wait_for(lambda: window_named(PHRASE), "the text to be followed")
        # Let the read, the conversion and the web engine's own work on the address settle (a
        # long address keeps the engine's URL parser busy for a while, and its load comes in
        # steps): until three windows of two seconds in a row pass at under 1 % of a core, or a
        # minute.
        followed = time.monotonic()
        previous = cpu_seconds(program.pid)
        quiet = 0
        for _ in range(30):
            time.sleep(2)
            now = cpu_seconds(program.pid)
            quiet = quiet + 1 if now - previous < 0.02 else 0
            previous = now
            if quiet == 3:
                break
        settled = time.monotonic() - followed
        start, begun = cpu_seconds(program.pid), time.monotonic()
        time.sleep(seconds)
        used, elapsed = cpu_seconds(program.pid) - start, time.monotonic() - begun
        if program.poll() is not None:
            raise RuntimeError("the program ended")
        pss = sum(pss_kib(p) for p in [program.pid, *descendants(program.pid)]) / 1024
        return 100.0 * used / elapsed, settled, pss
    finally:
        stop(program)
        owners.end()


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/release/app/kumoyari"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    with tempfile.TemporaryDirectory() as folder:
        locales = [("UTF-8", {"LC_ALL": "C.UTF-8"})]
        if shift_jis_locale(folder):
            locales.append(("Shift_JIS", {"LC_ALL": "ja_JP.SJIS", "LOCPATH": folder}))
        else:
            print("Shift_JIS: skipped, localedef could not compile ja_JP.SJIS")
        print(f"{'locale':10} {'clipboard':16} {'% of a core':>12} {'settled after':>14} "
              f"{'PSS MiB':>13}")
        for locale, settings in locales:
            env = dict(os.environ, **settings)
            env.pop("LANG", None)
            for kind, size in (("small", 0), ("ascii", 10 * MIB), ("japanese", 10 * MIB)):
                text = make_text(kind, size)
                label = f"{kind} {len(text) / MIB:.1f} MiB" if size else f"{kind} {len(text)} B"
                try:
                    share, settled, resident = measure(exe, env, text, seconds)
                    result = f"{share:12.2f} {settled:13.0f}s {resident:13.0f}"
                except (AssertionError, RuntimeError) as e:
                    result = f"  failed: {e}"
                print(f"{locale:10} {label:16} {result}", flush=True)


if __name__ == "__main__":
    main()
