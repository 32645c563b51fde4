#!/usr/bin/env python3
"""Owns the CLIPBOARD as a password manager built on a real toolkit does: a text, and beside it
x-kde-passwordManagerHint holding a value. Says "owning" once it does; runs until ended.

    marked_owner.py qt5|gtk3 TEXT HINT
"""
import sys

toolkit, text, hint = sys.argv[1:4]
HINT = "x-kde-passwordManagerHint"

if toolkit == "qt5":
    from PyQt5.QtCore import QMimeData, QTimer
    from PyQt5.QtWidgets import QApplication

    app = QApplication(["marked-owner", "-platform", "xcb"])
    data = QMimeData()
    data.setText(text)
    data.setData(HINT, hint.encode())
    app.clipboard().setMimeData(data)
    # Said from the loop, once the toolkit has taken the clipboard.
    QTimer.singleShot(0, lambda: print("owning", flush=True))
    app.exec_()
elif toolkit == "gtk3":
    # GTK 3's own selection API, as its programs own the clipboard. (GDK 4 cannot serve this
    # target on X11: it serves only MIME types with a slash.)
    import gi

    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, GLib, Gtk

    Gtk.init(None)
    clipboard = Gdk.Atom.intern("CLIPBOARD", False)
    served = {"UTF8_STRING": text, "text/plain;charset=utf-8": text, HINT: hint}
    window = Gtk.Invisible()
    for target in served:
        Gtk.selection_add_target(window, clipboard, Gdk.Atom.intern(target, False), 0)

    def serve(_widget, data, _info, _time):
        name = data.get_target().name()
        data.set(data.get_target(), 8, served[name].encode())

    window.connect("selection-get", serve)
    window.realize()
    if not Gtk.selection_owner_set(window, clipboard, Gdk.CURRENT_TIME):
        sys.exit("could not take the clipboard")
    GLib.idle_add(lambda: print("owning", flush=True))
    Gtk.main()
else:
    sys.exit(f"unknown toolkit {toolkit}")
