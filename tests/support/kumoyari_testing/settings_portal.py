#!/usr/bin/env python3
"""A desktop settings portal for the tests, on the session bus it is given: it tells the
appearance's color-scheme. Its standard input steers it, a line a command:
  set N     the scheme becomes N and SettingChanged says so
  answer    the reads held so far (--silent) are answered now
It prints "ready" once it owns the portal's name and "asked METHOD" for each read.

  settings_portal.py --scheme N [--silent] [--old]
--silent holds every read unanswered until told; --old has only Read (a portal of version 1),
which wraps the value in one more variant."""
import argparse
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
XML = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scheme", type=int, default=0)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--old", action="store_true")
    args = parser.parse_args()
    state = {"scheme": args.scheme, "held": []}
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    loop = GLib.MainLoop()

    def value(method):
        inner = GLib.Variant("u", state["scheme"])
        return GLib.Variant("(v)", (GLib.Variant("v", inner) if method == "Read" else inner,))

    def reply(invocation, method):
        namespace, key = invocation.get_parameters().unpack()
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such key")
        else:
            invocation.return_value(value(method))

    def on_call(_bus, _sender, _path, _interface, method, _parameters, invocation):
        print("asked", method, flush=True)
        if method == "ReadOne" and args.old:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne")
        elif method in ("Read", "ReadOne"):
            if args.silent:
                state["held"].append((invocation, method))
            else:
                reply(invocation, method)
        else:
            invocation.return_value(GLib.Variant("(a{sa{sv}})", ({},)))

    def on_property(*_):
        return GLib.Variant("u", 1 if args.old else 2)

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], on_call, on_property, None)

    def on_line(channel, _condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words[:1] == ["set"]:
            state["scheme"] = int(words[1])
            bus.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                            GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                   GLib.Variant("u", state["scheme"]))))
            bus.flush_sync(None)
            print("sent", state["scheme"], flush=True)
        elif words[:1] == ["answer"]:
            for invocation, method in state["held"]:
                reply(invocation, method)
            state["held"] = []
            bus.flush_sync(None)
            print("answered", flush=True)
        return True

    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_line)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), None)
    loop.run()


if __name__ == "__main__":
    main()
