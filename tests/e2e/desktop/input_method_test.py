#!/usr/bin/env python3
"""Typing Japanese through a real input method, IBus and Fcitx 5 each with Anthy in hiragana,
through their GTK 4 modules: what a page's field and the find bar get, and that the program's own
keys leave a key alone while the input method composes with it.

On X11 (the test's Xvfb) keys are typed with xdotool into the window under the pointer, clicked
into the field first; on Wayland (a compositor that takes virtual keyboards: sway) with wtype into
the focused window, whose field has the focus as the page loads. The page tells what its field
holds by asking the test's server."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from Xlib import X, display

from kumoyari_testing.pages import Pages
from kumoyari_testing.processes import descendants, stop
from kumoyari_testing.desktop import Bus, Program, wait_for

# The page's field over its top, some text to find below it, and an image that never comes:
# the page is still loading while it is typed into.
FIELD = """<title>field</title>
<input id=field autofocus style="position:fixed; left:400px; top:300px; width:400px; height:60px">
<p style="margin-top:160px">本の日本語と日本</p>
<script>
document.write(`<img src="/slow.png?${location.search.slice(1)}">`);
const field = document.getElementById("field");
const say = (what, value) =>
  fetch(`/said?${location.search.slice(1)}&${what}=` + encodeURIComponent(value));
field.addEventListener("input", (e) => e.isComposing && say("composing", field.value));
field.addEventListener("compositionend", () => say("end", field.value));
field.addEventListener("focus", () => say("focus", ""));
field.addEventListener("blur", () => say("blur", ""));
addEventListener("focus", () => field.focus());
let found = "";
setInterval(() => {
  const now = String(getSelection());
  if (now != found) say("found", found = now);
}, 100);
</script>"""


class IBus:
    """ibus-daemon with Anthy as its engine, its settings in the test's own folder."""
    module = "ibus"

    def __init__(self, env):
        self.env = env
        for schema, key, value in (
                ("org.freedesktop.ibus.general", "preload-engines", "['anthy']"),
                # Latin is Anthy's own default.
                ("org.freedesktop.ibus.engine.anthy.common", "input-mode", "0")):
            subprocess.run(["gsettings", "set", schema, key, value], env=env, check=True)
        self.daemon = subprocess.Popen(
            ["ibus-daemon", "--panel=disable", "--emoji-extension=disable"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def chosen():
            subprocess.run(["ibus", "engine", "anthy"], env=env, capture_output=True)
            return subprocess.run(["ibus", "engine"], env=env, capture_output=True,
                                  text=True).stdout.strip() == "anthy"

        wait_for(chosen, "IBus to run Anthy", timeout=60)

    def activate(self):
        pass  # the global engine is on in every field

    def close(self):
        for pid in descendants(self.daemon.pid):
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        stop(self.daemon)


class Fcitx5:
    """fcitx5 with Anthy in its only group, switched on in the focused field."""
    module = "fcitx"

    def __init__(self, env):
        self.env = env
        folder = os.path.join(env["XDG_CONFIG_HOME"], "fcitx5")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "profile"), "w", encoding="utf-8") as profile:
            profile.write("[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=anthy\n\n"
                          "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                          "[Groups/0/Items/1]\nName=anthy\nLayout=\n\n"
                          "[GroupOrder]\n0=Default\n")
        # Its Wayland front end would take a compositor's keyboard for text-input, which the
        # GTK module does not use.
        self.daemon = subprocess.Popen(["fcitx5", "--disable=wayland,waylandim"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Asked without starting it: the bus would start the system's fcitx5, with no Anthy,
        # for a call to a name that no one owns yet.
        wait_for(lambda: "true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.fcitx.Fcitx5"], env=env, capture_output=True, text=True).stdout,
            "Fcitx 5 to run", timeout=60)

    def activate(self):
        subprocess.run(["fcitx5-remote", "-o"], env=self.env, check=True)
        time.sleep(0.3)

    def close(self):
        stop(self.daemon)


class InputMethodTest(unittest.TestCase):
    def run_engine(self, engine_type):
        folder = tempfile.mkdtemp(prefix="kumoyari-im-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        bus = Bus()
        self.addCleanup(bus.close)
        env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": bus.address,
               "XDG_CONFIG_HOME": os.path.join(folder, "config"), "GSETTINGS_BACKEND": "keyfile",
               "GTK_IM_MODULE": engine_type.module,
               # Anthy's IBus engine is a python3 program that needs the system's modules.
               "PATH": "/usr/bin:/bin:" + os.environ.get("PATH", "")}
        self.engine = engine_type(env)
        self.addCleanup(self.engine.close)
        self.pages = Pages({"/field.html": FIELD}, held={"/slow.png"})
        self.addCleanup(self.pages.close)
        self.program = Program(env)
        self.addCleanup(self.program.close)

        # (case, keys, what the field holds after them)
        # F5 is the program's Reload, but not while a reading is composed.
        for case, keys, expected in (("convert", "n i h o n g o space Return", "日本語"),
                                     ("F5", "k a n a F5 Return", "かな")):
            with self.subTest(case=case):
                self.open_field(case)
                self.type(keys)
                # Committed: the composition ends with the field holding it.
                wait_for(lambda: self.said(case, "end")[-1:] == [expected],
                         lambda: f"{expected} in the field; the page said {self.said(case)}")
                self.assertEqual(self.pages.requests.count(f"/field.html?{case}"), 1)
                print(f"{engine_type.__name__} {case}: {self.said(case, 'end')[-1]}", flush=True)

        if engine_type is Fcitx5 and not self.program.wayland:
            with self.subTest(case="candidates"):
                # Fcitx 5 draws its candidates in an X window of its own, where it was told the
                # text being composed stands: by the field, not at the window's corner.
                self.open_field("candidates")
                self.type("n i h o n space space")
                box = wait_for(self.candidate_box, "the candidate window")
                origin = self.window_origin()
                x, y = box[0] - origin[0], box[1] - origin[1]
                print(f"Fcitx5 candidates at {x}, {y} in the window; the field at 400, 300,"
                      " 400 x 60", flush=True)
                self.assertTrue(390 <= x <= 800 and 300 <= y <= 400, (x, y))
                self.type("Escape Escape Escape")

        with self.subTest(case="escape while loading"):
            case = "escape"
            self.open_field(case)
            # One run of keys: wtype's next run would be a new keyboard, and the input method
            # commits what it composes when the keyboard changes.
            self.type("k a n a Escape")
            # The input method cancels; the page goes on loading.
            wait_for(lambda: self.said(case, "end"), "the composition to end")
            # A slow input method may not have composed all of it when Escape comes.
            self.assertTrue(any(self.said(case, "composing")), self.said(case))
            self.assertEqual(self.said(case, "end")[-1], "")
            time.sleep(1.0)
            self.assertNotIn(f"/slow.png?{case}", self.pages.dropped)
            # With nothing composed, Escape is the program's again and stops the load.
            self.type("Escape")
            wait_for(lambda: f"/slow.png?{case}" in self.pages.dropped, "Escape to stop the load")
            print(f"{engine_type.__name__} escape: cancelled, then stopped", flush=True)

        if self.program.wayland:
            # Each run of wtype is a keyboard that comes and goes, and the window's focus with it:
            # the focus may go back to the page before the bar has it. X11 tests the bar.
            return
        with self.subTest(case="find bar"):
            case = "find"
            self.open_field(case)
            self.type("ctrl+f")
            wait_for(lambda: self.said(case, "blur"), "the find bar to take the focus")
            time.sleep(0.3)
            self.engine.activate()
            self.type("n i h o n g o space Return")
            # Enter committed the conversion in the bar, which then found it in the page.
            wait_for(lambda: self.said(case, "found")[-1:] == ["日本語"],
                     lambda: f"日本語 found; the page said {self.said(case)}")
            print(f"{engine_type.__name__} find bar: {self.said(case, 'found')[-1]}", flush=True)
            self.type("Escape")

    def open_field(self, case):
        """Follows the field's page afresh and clicks into its field."""
        self.program.copy(f"{self.pages.base}/field.html?{case}")
        wait_for(lambda: f"/slow.png?{case}" in self.pages.requests, "the page to load")
        # A click into the field, or on Wayland a key of no meaning: between two runs of wtype,
        # each a keyboard of its own, the seat may have none and the window no focus. Again
        # until the field has it: the page may not have been drawn yet.
        def focused():
            if self.program.wayland:
                self.type("Shift_L")
            else:
                subprocess.run(["xdotool", "mousemove", "--window", self.program.window, "500",
                                "330", "click", "1"], check=True)
            return wait_for(lambda: self.said(case, "focus"), "", timeout=2, quiet=True)

        wait_for(focused, "the field to take the focus")
        time.sleep(0.3)
        self.engine.activate()

    def candidate_box(self):
        """Where the input method's candidate window is on the screen, while one is shown."""
        x = display.Display()
        try:
            for child in x.screen().root.query_tree().children:
                if child.get_wm_name() == "Fcitx5 Input Window" and \
                        child.get_attributes().map_state == X.IsViewable:
                    geometry = child.get_geometry()
                    return geometry.x, geometry.y
            return None
        finally:
            x.close()

    def window_origin(self):
        x = display.Display()
        try:
            window = x.create_resource_object("window", int(self.program.window))
            place = window.translate_coords(x.screen().root, 0, 0)
            return -place.x, -place.y
        finally:
            x.close()

    def type(self, keys):
        if not self.program.wayland:
            subprocess.run(["xdotool", "key", "--delay", "120", *keys.split()], check=True)
            return
        # wtype's keyboard is new at each run: its first key waits for its keymap to be taken.
        args = ["-s", "300"]
        for key in keys.split():
            *modifiers, name = key.split("+")
            for modifier in modifiers:
                args += ["-M", modifier]
            args += ["-k", name, "-s", "120"]
            for modifier in modifiers:
                args += ["-m", modifier]
        subprocess.run(["wtype", *args], env=self.program.env, check=True)

    def said(self, case, what=None):
        """What the page of `case` said, in order: (what, value) pairs, or the values of one."""
        prefix = f"/said?{case}&"
        told = []
        for path in self.pages.requests:
            if path.startswith(prefix) and "=" in path[len(prefix):]:
                name, value = path[len(prefix):].split("=", 1)
                told.append((name, urllib.parse.unquote(value)))
        return [value for name, value in told if name == what] if what else told

    def test_ibus(self):
        self.run_engine(IBus)

    def test_fcitx5(self):
        self.run_engine(Fcitx5)


if __name__ == "__main__":
    unittest.main()
