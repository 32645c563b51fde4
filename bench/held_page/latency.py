#!/usr/bin/python3
"""Time from a copy to the program's request of the copied address, after a plain page and after
pages that hold their web process (a busy loop, a loop of alerts). Runs the real program with a
real clipboard owner; prints each round and the median, minimum and maximum per page.

    tests/e2e/with-xvfb.sh bench/held_page/latency.py build/release/app/kumoyari [rounds]
"""
import os
import statistics
import sys
import time

os.environ["KUMOYARI_EXE"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tests", "e2e", "program"))
import program_test  # noqa: E402  (the end-to-end test's program, server and clipboard owner)

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
PAGES = ("/page.html", "/busy.html", "/alerts.html")


def main():
    run = program_test.ProgramTest("test_follows_copied_addresses_once_each")
    run.setUp()
    try:
        run.main_window()
        figures = {page: [] for page in PAGES}
        for round_ in range(ROUNDS):
            for page in PAGES:
                run.follow(f"{page}?round-{round_}")
                time.sleep(1.0)  # the page loads and any loop starts
                start = time.monotonic()
                run.follow(f"/other.html?after-{page[1:]}-{round_}")
                took = (time.monotonic() - start) * 1000
                figures[page].append(took)
                print(f"{round_} {page:14} {took:6.0f} ms")
        print(f"copy to request, {ROUNDS} rounds: median (min-max)")
        for page, values in figures.items():
            print(f"  after {page:14} {statistics.median(values):6.0f} ms"
                  f" ({min(values):.0f}-{max(values):.0f})")
    finally:
        run.tearDown()


if __name__ == "__main__":
    main()
