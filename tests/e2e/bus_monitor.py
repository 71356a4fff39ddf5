#!/usr/bin/python3
"""Watches the session bus the way dbus-monitor does and prints one JSON line per event a journey
looks at: every Notify call with the id the server answered it with, and every launcher badge
update. Prints {"kind": "ready"} once it is monitoring."""

import json
import sys

from gi.repository import Gio, GLib

RULES = [
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
    "type='method_return'",
    "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'",
]

pending = {}  # (caller, serial) -> the call, until the server answers


def emit(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_message(_connection, message, incoming):
    if not incoming:
        return message
    kind = message.get_message_type()
    body = message.get_body()
    if kind == Gio.DBusMessageType.METHOD_CALL:
        if message.get_member() == "Notify" and body is not None:
            app, replaces, _icon, summary, text, _actions, hints, _timeout = body.unpack()
            pending[(message.get_sender(), message.get_serial())] = {
                "kind": "notify", "app": app, "replacesId": replaces, "summary": summary,
                "body": text, "silent": hints.get("suppress-sound") is True,
            }
        # A monitor never answers what it overhears.
        return None
    if kind == Gio.DBusMessageType.METHOD_RETURN:
        call = pending.pop((message.get_destination(), message.get_reply_serial()), None)
        if call is not None and body is not None and body.get_type_string() == "(u)":
            call["id"] = body.unpack()[0]
            GLib.idle_add(lambda: emit(call) and False)
        return message
    if kind == Gio.DBusMessageType.SIGNAL and message.get_member() == "Update" and body is not None:
        uri, props = body.unpack()
        record = {"kind": "badge", "uri": uri, "count": props.get("count"),
                  "visible": props.get("count-visible")}
        GLib.idle_add(lambda: emit(record) and False)
    return message


def main():
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    connection.add_filter(on_message)
    connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                         GLib.Variant("(asu)", (RULES, 0)), None, Gio.DBusCallFlags.NONE, 5000, None)
    emit({"kind": "ready"})
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
