#!/usr/bin/python3
"""Prints the accessibility tree of one process as assistive technologies see
it through AT-SPI: one line per object, tab-separated:
depth, role, name, description, states (comma-separated), value, x, y.
Usage: read_tree.py <pid> [<pid> ...] -- the objects of every named process
(a web view's page lives in a process of its own). Windows are walked in the
order the registry lists them; every walk is bounded."""

import sys

import pyatspi

MAX_DEPTH = 60
MAX_OBJECTS = 20000
STATES = {
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_FOCUSABLE: "focusable",
    pyatspi.STATE_IS_DEFAULT: "default",
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_VISIBLE: "visible",
    pyatspi.STATE_ENABLED: "enabled",
}


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def value_of(obj):
    try:
        return str(obj.queryValue().currentValue)
    except NotImplementedError:
        return ""
    except Exception:
        return ""


def position(obj):
    try:
        extents = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return extents.x, extents.y
    except Exception:
        return -1, -1


def main():
    pids = {int(arg) for arg in sys.argv[1:]}
    desktop = pyatspi.Registry.getDesktop(0)
    count = 0
    out = []

    def walk(obj, depth):
        nonlocal count
        if obj is None or depth > MAX_DEPTH or count >= MAX_OBJECTS:
            return
        count += 1
        try:
            states = obj.getState()
            names = [label for state, label in STATES.items() if states.contains(state)]
            x, y = position(obj)
            attributes = ",".join(a for a in obj.getAttributes() if a.startswith(("live", "container-live", "xml-roles")))
            out.append("\t".join([str(depth), obj.getRoleName(), clean(obj.name),
                                  clean(obj.description), ",".join(names), value_of(obj),
                                  str(x), str(y), clean(attributes)]))
            for child in obj:
                walk(child, depth + 1)
        except Exception as error:  # an object that went away meanwhile
            out.append("\t".join([str(depth), "gone", clean(str(error)), "", "", "", "-1", "-1", ""]))

    for app in desktop:
        try:
            if app is None or app.get_process_id() not in pids:
                continue
        except Exception:
            continue
        for window in app:
            walk(window, 0)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
