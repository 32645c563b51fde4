"""Clipboard owners a test starts: xclip, wl-copy and a password manager's marked copy. Each
serves its text in the foreground until the next owner takes over, and is ended by its id."""
import os
import subprocess
import sys

from .processes import stop
from .waiting import wait_for

MARKED_OWNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "marked_owner.py")


class Owners:
    """The owners one test started. On Wayland (`wayland`) a copy is wl-copy's, else xclip's."""

    def __init__(self, env=None, wayland=False):
        self.env, self.wayland = env, wayland
        self.procs = []

    def _serve(self, command, data, env=None):
        owner = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=env or self.env)
        self.procs.append(owner)
        owner.stdin.write(data if isinstance(data, bytes) else data.encode())
        owner.stdin.close()
        return owner

    def copy(self, text):
        return self.wl_copy(text) if self.wayland else self.xclip(text)

    def xclip(self, text, target=None, x=None):
        """xclip owns the CLIPBOARD with text (of `target` if given). With an Xlib display `x`,
        returns once the X server names a new owner."""
        before = owner_of_clipboard(x) if x is not None else None
        command = ["xclip", "-quiet", "-selection", "clipboard", "-i"]
        if target:
            command[3:3] = ["-t", target]
        owner = self._serve(command, text)
        if x is not None:
            from Xlib import X
            wait_for(lambda: owner_of_clipboard(x) not in (X.NONE, before),
                     "xclip to own the clipboard")
        return owner

    def wl_copy(self, text, mime=None):
        command = ["wl-copy", "--foreground"] + (["--type", mime] if mime else [])
        return self._serve(command, text)

    def marked(self, toolkit, text, hint, env=None):
        """A password manager's copy through a real toolkit (qt5 or gtk3 on X11): the text, and
        beside it the password managers' mark holding `hint`. Returns once it owns the
        clipboard."""
        owner = subprocess.Popen([sys.executable, MARKED_OWNER, toolkit, text, hint],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 env=env or self.env)
        self.procs.append(owner)
        said = owner.stdout.readline().strip()
        owner.stdout.close()
        if said != b"owning":
            raise AssertionError(f"the {toolkit} owner did not take the clipboard ({said!r})")
        return owner

    def end(self):
        for owner in self.procs:
            stop(owner, timeout=5)
        self.procs = []

    def end_all_but_the_last(self):
        """Ends the owners whose copies a newer one replaced; a long run of copies keeps one."""
        for owner in self.procs[:-1]:
            stop(owner, timeout=5)
        self.procs = self.procs[-1:]


def owner_of_clipboard(x):
    return x.get_selection_owner(x.intern_atom("CLIPBOARD"))
