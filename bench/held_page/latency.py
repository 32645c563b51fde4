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

from kumoyari_testing.program import ProgramOnX

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
PAGES = ("/page.html", "/busy.html", "/alerts.html")


class Held(ProgramOnX):
    # Pages that hold their web process once loaded, and two that do not.
    PAGES = {
        "/page.html": "<title>page</title>",
        "/other.html": "<title>other</title>",
        "/busy.html": "<script>onload = () => setTimeout(() => { for (;;) {} }, 50)</script>",
        "/alerts.html": "<script>onload = () => setTimeout(() => { for (;;) alert('trap') }, 50)"
                        "</script>",
    }


def main():
    os.environ["KUMOYARI_EXE"] = os.path.abspath(sys.argv[1])
    run = Held()
    run.setUp()
    run.start()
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
        run.doCleanups()


if __name__ == "__main__":
    main()
