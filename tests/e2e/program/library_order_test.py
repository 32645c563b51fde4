#!/usr/bin/env python3
"""The window's program finds the symbols its libraries look up early in its search list: the
library that takes the most lookups is among the first there, and the average lookup passes few
libraries. Counted by the dynamic linker itself (LD_DEBUG) as the program starts and ends
(--version, no display needed). Prints the figures."""
import collections
import os
import re
import subprocess
import sys
import unittest

WINDOW = os.environ["KUMOYARI_WINDOW_PROGRAM"]


def lookups():
    """The program's search list, and each lookup's library, from the linker's own log."""
    env = dict(os.environ, LD_DEBUG="scopes,bindings")
    log = subprocess.run([WINDOW, "--version"], env=env, capture_output=True, text=True,
                         timeout=60, check=True).stderr.splitlines()
    search = next(line.split("scope 0: ", 1)[1].split() for line in log if "scope 0: " in line)
    found = [m.group(1) for m in (re.search(r"binding file \S+ \[\d+\] to (\S+) \[\d+\]", line)
                                  for line in log) if m]
    return search, found


class LibraryOrderTest(unittest.TestCase):
    def test_the_busiest_library_comes_first(self):
        search, found = lookups()
        place = {os.path.basename(path): i for i, path in enumerate(search)}
        counts = collections.Counter(os.path.basename(path) for path in found)
        busiest, most = counts.most_common(1)[0]
        depth = sum(place.get(os.path.basename(path), len(search)) for path in found) / len(found)
        print(f"{len(found)} lookups in a list of {len(search)}; {busiest} takes {most} of them "
              f"from place {place[busiest]}; a lookup passes {depth:.1f} libraries on average",
              file=sys.stderr)
        # Where nothing was ordered, the engine's busiest library sat in the sixties and a lookup
        # passed 49 libraries.
        self.assertLessEqual(place[busiest], 3)
        self.assertLess(depth, 25)


if __name__ == "__main__":
    unittest.main()
