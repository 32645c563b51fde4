"""The processes below the program, read from /proc, and ending what a test started."""
import os
import subprocess

WEB_PROCESS = "WebKitWebProces"  # as the kernel shortens it
NETWORK_PROCESS = "WebKitNetworkPr"
TICKS = os.sysconf("SC_CLK_TCK")


def stat_fields(pid):
    """/proc/pid/stat's fields from the state (field 3) on."""
    with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
        return stat.read().rsplit(")", 1)[1].split()


def stat_name_and_parent(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
        text = stat.read()
    return text[text.index("(") + 1:text.rindex(")")], int(text.rsplit(")", 1)[1].split()[1])


def names_and_parents():
    found = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            found[int(entry)] = stat_name_and_parent(entry)
        except OSError:
            continue
    return found


def descendants(pid):
    """The processes below pid, by pid, with their names."""
    table = names_and_parents()
    found, grew = {pid}, True
    while grew:
        grew = False
        for child, (_, parent) in table.items():
            if parent in found and child not in found:
                found.add(child)
                grew = True
    return {p: table[p][0] for p in found if p != pid}


class Tree:
    """The processes below root, for a watcher that looks every few milliseconds: a full scan
    reads every process's stat (2.6 ms of CPU with 200 processes), this reads only those new
    since the last look, and the names of the tree's own, which change as they exec."""

    def __init__(self, root):
        self.root = root
        self.members = {}  # pid -> name
        self.placed = set()

    def look(self):
        fresh = sorted({int(e) for e in os.listdir("/proc") if e.isdigit()} - self.placed)
        # Ascending: a parent is placed before the children it forked.
        for pid in fresh:
            self.placed.add(pid)
            try:
                name, parent = stat_name_and_parent(pid)
            except (OSError, ValueError):
                continue
            if parent == self.root or parent in self.members:
                self.members[pid] = name
        for pid in self.members:
            try:
                with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
                    self.members[pid] = comm.read().rstrip("\n")
            except OSError:
                pass
        return dict(self.members)


def web_processes(pid):
    """The web engine's web processes below pid (the sandbox puts processes between)."""
    return [p for p, name in descendants(pid).items() if name == WEB_PROCESS]


def describe(pid):
    """pid and the processes below it as a diagnosis reads them: name, state (R running, S
    sleeping, T stopped, Z ended) and what the kernel has it wait in."""
    found = []
    for p, name in {pid: None, **descendants(pid)}.items():
        try:
            state = stat_fields(p)[0]
            with open(f"/proc/{p}/wchan", encoding="utf-8") as wchan:
                waits = wchan.read().strip() or "-"
        except OSError:
            continue
        found.append(f"{name or 'program'} {p} {state} {waits}")
    return "; ".join(found) or f"{pid} gone"


def running(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        return stat_fields(pid)[0] != "Z"
    except OSError:
        return False


def cpu_seconds(pid, below=True):
    """CPU time of pid and all it has waited for, and, below, of what runs below it now."""
    total = 0
    for p in [pid, *(descendants(pid) if below else ())]:
        try:
            fields = stat_fields(p)
        except OSError:
            continue
        # utime, stime, cutime, cstime: fields 14-17
        total += sum(int(f) for f in fields[11:15])
    return total / TICKS


def pss_kib(pid):
    """The process's proportional set size: its share of every page it maps, in KiB."""
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def stop(process, timeout=20.0):
    """Ends a process the test started, by its id: SIGTERM (the program passes it on to its
    window's process and ends once that has), SIGKILL if it has not ended in time."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
    process.wait()
