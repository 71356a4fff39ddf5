#!/usr/bin/python3
"""A notification server for a test desktop with no X server, where dunst cannot draw: owns
org.freedesktop.Notifications on the session bus and keeps what a real server shows (an id per
notification, replaced in place by replaces_id, gone on CloseNotification or expiry). The test
reads how many are on screen through org.lumora.test.Notifications.Displayed on /Test."""

import sys

from gi.repository import Gio, GLib

XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
  </interface>
  <interface name="org.lumora.test.Notifications">
    <method name="Displayed"><arg type="i" direction="out"/></method>
  </interface>
</node>"""

EXPIRED = 1
CLOSED = 3


class Server:
    def __init__(self, bus):
        self.bus = bus
        self.shown = {}  # id -> expiry timer source (0 for none)
        self.last_id = 0

    def close(self, nid, reason):
        source = self.shown.pop(nid, None)
        if source is None:
            return False
        if source:
            GLib.source_remove(source)
        self.bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             "NotificationClosed", GLib.Variant("(uu)", (nid, reason)))
        return False

    def notify(self, replaces_id, timeout):
        if replaces_id in self.shown:
            nid = replaces_id
            if self.shown[nid]:
                GLib.source_remove(self.shown[nid])
        else:
            self.last_id += 1
            nid = self.last_id
        # -1: the server's default, which is dunst's 10 s; 0: until closed.
        ms = 10000 if timeout < 0 else timeout
        self.shown[nid] = GLib.timeout_add(ms, self.expire, nid) if ms > 0 else 0
        return nid

    def expire(self, nid):
        self.shown[nid] = 0
        self.close(nid, EXPIRED)
        return False

    def on_call(self, _bus, _sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "Notify":
            args = params.unpack()
            invocation.return_value(GLib.Variant("(u)", (self.notify(args[1], args[7]),)))
        elif method == "CloseNotification":
            self.close(params.unpack()[0], CLOSED)
            invocation.return_value(None)
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("lumora-test", "lumora", "1", "1.2")))
        elif method == "Displayed":
            invocation.return_value(GLib.Variant("(i)", (len(self.shown),)))


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    server = Server(bus)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for iface, path in ((node.interfaces[0], "/org/freedesktop/Notifications"), (node.interfaces[1], "/Test")):
        bus.register_object(path, iface, server.on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   None, lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
