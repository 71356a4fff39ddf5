#!/usr/bin/python3
"""What a screen reader sees of one program, through the real AT-SPI registry.

Prints JSON lines on stdout: {"kind": "ready"} once listening; {"kind": "focus", ...} for every
object of the program that takes focus; {"kind": "announce", ...} for every notification that
appears. Reads commands from stdin, one per line: "tree" answers {"kind": "tree", "tree": ...}
with the program's whole accessible tree (bounded).

Usage: atspi_probe.py PID
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

PID = int(sys.argv[1])
MAX_DEPTH = 60
MAX_NODES = 5000


def emit(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def describe(obj):
    try:
        return {"role": obj.getRoleName(), "name": obj.name or "", "description": obj.description or ""}
    except Exception as error:  # an object that went away meanwhile
        return {"role": "gone", "name": "", "description": str(error)}


def ours(obj):
    try:
        app = obj.getApplication()
        return app is not None and app.get_process_id() == PID
    except Exception:
        return False


def tree():
    desktop = pyatspi.Registry.getDesktop(0)
    count = [0]

    def walk(obj, depth):
        node = describe(obj)
        count[0] += 1
        children = []
        if depth < MAX_DEPTH:
            try:
                for child in obj:
                    if count[0] >= MAX_NODES:
                        break
                    if child is not None:
                        children.append(walk(child, depth + 1))
            except Exception:
                pass
        node["children"] = children
        return node

    for app in desktop:
        try:
            if app is not None and app.get_process_id() == PID:
                return walk(app, 0)
        except Exception:
            continue
    return None


def on_event(event):
    source = event.source
    if not ours(source):
        return
    if event.type.startswith("object:state-changed:focused") and event.detail1:
        emit({"kind": "focus", **describe(source)})
    elif event.type.startswith("object:state-changed:showing") and event.detail1:
        record = describe(source)
        if record["role"] == "notification":
            emit({"kind": "announce", **record})


def on_command(channel, _condition):
    line = channel.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    if line.strip() == "tree":
        emit({"kind": "tree", "tree": tree()})
    return True


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused", "object:state-changed:showing")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
GLib.idle_add(lambda: emit({"kind": "ready"}) or False)
pyatspi.Registry.start()
