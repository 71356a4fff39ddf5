#!/usr/bin/python3
"""GNOME's idle monitor as its compositor offers it on the session bus (org.gnome.Mutter.IdleMonitor
on /org/gnome/Mutter/IdleMonitor/Core), for a test desktop whose compositor has none: the member
last touched the keyboard the number of seconds given as the argument before it started."""

import sys
import time

from gi.repository import Gio, GLib

XML = """<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime"><arg name="idletime" type="t" direction="out"/></method>
  </interface>
</node>"""


def main():
    last_input = time.monotonic() - float(sys.argv[1])
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def on_call(_bus, _sender, _path, _iface, method, _params, invocation):
        if method == "GetIdletime":
            idle_ms = int((time.monotonic() - last_input) * 1000)
            invocation.return_value(GLib.Variant("(t)", (idle_ms,)))

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/org/gnome/Mutter/IdleMonitor/Core", node.interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.gnome.Mutter.IdleMonitor", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   None, lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
