#!/usr/bin/python3
"""Listens, as a screen reader does, for what live regions say, for a
bounded time: prints "ready" once listening, then one line per announcement
(the text a live region gained) as it is heard. The tests run it on an
accessibility bus of their own, where only their programs speak.
Usage: listen_live.py <seconds>"""

import sys

import pyatspi
from gi.repository import GLib

seconds = float(sys.argv[1])

def live(obj):
    try:
        for attribute in obj.getAttributes():
            name, _, value = attribute.partition(":")
            if name in ("container-live", "live") and value in ("polite", "assertive"):
                return True
    except Exception:
        pass
    return False


def on_event(event):
    try:
        if not live(event.source):
            return
        if event.type.startswith("object:text-changed:insert"):
            text = event.any_data
        elif event.type.startswith("object:children-changed:add"):
            child = event.any_data
            text = child.queryText().getText(0, -1) if child is not None else ""
        else:
            return
        text = (text or "").replace("\n", " ").strip()
        if text:
            print(text, flush=True)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(on_event, "object:text-changed:insert", "object:children-changed:add")
GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
GLib.idle_add(lambda: (print("ready", flush=True), False)[1])
pyatspi.Registry.start()
