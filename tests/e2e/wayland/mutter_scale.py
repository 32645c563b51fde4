#!/usr/bin/python3
"""Puts headless mutter's one monitor at a scale, through its display configuration on the
session bus, as GNOME's settings do; prints the scale it runs at. Fails where mutter does not
offer a whole scale for the monitor's mode; for a fractional one it takes the nearest fractional
scale offered (those need the experimental scale-monitor-framebuffer).

    mutter_scale.py SCALE
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.DisplayConfig"
PATH = "/org/gnome/Mutter/DisplayConfig"


def call(bus, method, args=None):
    return bus.call_sync(NAME, PATH, NAME, method, args, None, Gio.DBusCallFlags.NONE, 10000,
                         None).unpack()


def main():
    wanted = float(sys.argv[1])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    serial, monitors, _, _ = call(bus, "GetCurrentState")
    connector = monitors[0][0][0]
    mode = next(m for m in monitors[0][1] if m[6].get("is-current"))
    # A fractional scale stands for any: mutter's offer for a mode differs between releases
    # (1.5 for 2560x1600 in 48, not in later ones).
    fractional = wanted != int(wanted)
    offers = [o for o in mode[5] if not fractional or abs(o - round(o)) > 0.01]
    scale = min(offers, key=lambda offered: abs(offered - wanted), default=None)
    if scale is None or (abs(scale - wanted) > 0.01 and not fractional):
        sys.exit(f"mutter offers the scales {mode[5]} for {mode[0]}, not {wanted}")
    # Temporary (1): nothing is written to the compositor's own settings.
    config = [(0, 0, scale, 0, True, [(connector, mode[0], {})])]
    call(bus, "ApplyMonitorsConfig",
         GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, config, {})))
    _, _, logical, _ = call(bus, "GetCurrentState")
    print(logical[0][2])


if __name__ == "__main__":
    main()
