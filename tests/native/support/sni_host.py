#!/usr/bin/python3
"""A status-area host for tests: owns org.kde.StatusNotifierWatcher on the session bus, accepts
item registrations, and looks at the items the way a panel does (GetAll of the item, GetLayout of
its menu, menu clicks, Activate). The test drives it through org.lumora.test.SniHost on /Host;
every answer that carries data is JSON text."""

import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.lumora.test.SniHost">
    <method name="Items"><arg type="s" direction="out"/></method>
    <method name="Properties"><arg type="s" direction="out"/></method>
    <method name="Layout"><arg type="s" direction="out"/></method>
    <method name="Click"><arg name="stable_id" type="s" direction="in"/><arg type="i" direction="out"/></method>
    <method name="ClickNumber"><arg name="id" type="i" direction="in"/></method>
    <method name="Call"><arg name="method" type="s" direction="in"/><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ToolTipSignals"><arg type="i" direction="out"/></method>
    <method name="SetHost"><arg name="present" type="b" direction="in"/></method>
  </interface>
</node>"""


class Host:
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # [bus name, object path]
        self.tooltip_signals = 0
        self.host = True  # a panel showing the items
        bus.signal_subscribe(None, ITEM, "NewToolTip", None, None, Gio.DBusSignalFlags.NONE,
                             self.on_new_tooltip)
        bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                             "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                             self.on_name_owner_changed)

    def on_new_tooltip(self, *_):
        self.tooltip_signals += 1

    def on_name_owner_changed(self, _bus, _sender, _path, _iface, _signal, params):
        name, _old, new = params.unpack()
        if new == "":
            gone = [i for i in self.items if i[0] == name]
            self.items = [i for i in self.items if i[0] != name]
            for item in gone:
                self.emit("StatusNotifierItemUnregistered", "/".join(item))

    def emit(self, signal, text):
        self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, signal,
                             GLib.Variant("(s)", (text,)))

    def item(self):
        if not self.items:
            raise RuntimeError("no item registered")
        return self.items[-1]

    def call(self, name, path, iface, method, args, reply_type=None):
        return self.bus.call_sync(name, path, iface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def properties(self):
        name, path = self.item()
        (props,) = self.call(name, path, PROPS, "GetAll", GLib.Variant("(s)", (ITEM,)),
                             "(a{sv})").unpack()
        # Pictures are summed up: size, byte count and the first pixel.
        for key in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
            props[key] = [[w, h, len(data), list(data[:4])] for (w, h, data) in props.get(key, [])]
        icon, pixmaps, title, text = props["ToolTip"]
        props["ToolTip"] = {"icon": icon, "pixmaps": len(pixmaps), "title": title, "text": text}
        return props

    def menu_path(self):
        name, path = self.item()
        (menu,) = self.call(name, path, PROPS, "Get", GLib.Variant("(ss)", (ITEM, "Menu")),
                            "(v)").unpack()
        return name, menu

    def layout(self):
        name, menu = self.menu_path()
        _revision, root = self.call(name, menu, MENU, "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()

        def node(entry):
            number, props, children = entry
            return {"id": number, "props": props, "children": [node(c) for c in children]}

        return node(root)

    def click_number(self, number):
        name, menu = self.menu_path()
        self.call(name, menu, MENU, "Event",
                  GLib.Variant("(isvu)", (number, "clicked", GLib.Variant("s", ""), 0)))

    def click(self, stable_id):
        def find(entry):
            if entry["props"].get("x-lumora-id") == stable_id:
                return entry["id"]
            for child in entry["children"]:
                found = find(child)
                if found is not None:
                    return found
            return None

        number = find(self.layout())
        if number is None:
            raise RuntimeError("no menu item " + stable_id)
        self.click_number(number)
        return number

    def method_call(self, _bus, sender, _path, iface, method, params, invocation):
        try:
            if iface == WATCHER:
                if method == "RegisterStatusNotifierItem":
                    (service,) = params.unpack()
                    # A path means: the item lives at that path under the caller's name.
                    item = [sender, service] if service.startswith("/") else [service, "/StatusNotifierItem"]
                    if item not in self.items:
                        self.items.append(item)
                        self.emit("StatusNotifierItemRegistered", "/".join(item))
                invocation.return_value(None)
                return
            if method == "Items":
                result = GLib.Variant("(s)", (json.dumps(self.items),))
            elif method == "Properties":
                result = GLib.Variant("(s)", (json.dumps(self.properties(), ensure_ascii=False),))
            elif method == "Layout":
                result = GLib.Variant("(s)", (json.dumps(self.layout(), ensure_ascii=False),))
            elif method == "Click":
                result = GLib.Variant("(i)", (self.click(params.unpack()[0]),))
            elif method == "ClickNumber":
                self.click_number(params.unpack()[0])
                result = None
            elif method == "Call":
                what, x, y = params.unpack()
                name, path = self.item()
                self.call(name, path, ITEM, what, GLib.Variant("(ii)", (x, y)))
                result = None
            elif method == "SetHost":
                (self.host,) = params.unpack()
                signal = "StatusNotifierHostRegistered" if self.host else "StatusNotifierHostUnregistered"
                self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, signal, None)
                result = None
            elif method == "ToolTipSignals":
                result = GLib.Variant("(i)", (self.tooltip_signals,))
            else:
                raise RuntimeError("unknown method " + method)
            invocation.return_value(result)
        except Exception as error:  # the test sees the text
            invocation.return_dbus_error("org.lumora.test.Error", str(error))

    def get_property(self, _bus, _sender, _path, _iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", ["/".join(i) for i in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    host = Host(bus)
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/StatusNotifierWatcher", info.interfaces[0],
                                      host.method_call, host.get_property, None)
    bus.register_object("/Host", info.interfaces[1], host.method_call, None, None)

    def lost(*_):
        sys.exit(1)

    # Owned last: the test waits for this name, and everything must answer by then.
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None, lost)
    loop.run()


if __name__ == "__main__":
    main()
