#!/usr/bin/python3
"""Listens, as a screen reader does, for where the keyboard focus goes, for a
bounded time: prints "ready" once listening, then one line per object that
gains the focus, tab-separated: role, name, states (comma-separated), the
way read_tree.py prints them. Usage: listen_focus.py <seconds>"""

import sys

import pyatspi
from gi.repository import GLib

from read_tree import STATES, clean

seconds = float(sys.argv[1])


def on_event(event):
    try:
        if event.type != "object:state-changed:focused" or event.detail1 != 1:
            return
        obj = event.source
        # As a screen reader meeting the object reads it: afresh, not from
        # what the bus once said of it.
        obj.clearCache()
        states = obj.getState()
        names = [name for state, name in STATES.items() if states.contains(state)]
        print("\t".join([obj.getRoleName(), clean(obj.name), ",".join(names)]), flush=True)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")
GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
GLib.idle_add(lambda: (print("ready", flush=True), False)[1])
pyatspi.Registry.start()
