#!/usr/bin/python3
"""Fails when an include of src/ goes against the order of its rooms.

Each room of src/ includes only from the rooms below it (and itself); rooms
on one level are siblings and do not include each other. Outside src/web/,
only an engine's public faces are included: its control, its API and the
runtime probe, never the engine's own workings. Inside src/web/, host/ is
shared by both engines, which never include each other.
Usage: layer_order.py <source root>"""

import os
import re
import sys

# Bottom up; one list per level.
LEVELS = [
    ["platform"],
    ["ui"],
    ["ipc", "web"],
    ["app"],
    ["profiles"],
    ["provision"],
    ["config"],
    ["gateway"],
    ["backup"],
    ["dialogs", "update"],
    ["deployer", "chat"],
    ["programs"],
]
LEVEL = {room: level for level, rooms in enumerate(LEVELS) for room in rooms}

# What the rest of the tree may include from src/web/.
WEB_PUBLIC = (
    "web/host/",
    "web/wke/wke_api.h",
    "web/wke/control/",
    "web/webview2/api/",
    "web/webview2/control/",
    "web/webview2/runtime/environment.h",
)

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def problems(root):
    src = os.path.join(root, "src")
    found = []
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            room = relative.split(os.sep)[0]
            if room not in LEVEL:
                found.append(f"{relative}: the room '{room}' has no place in the order")
                continue
            with open(path, encoding="utf-8") as text:
                includes = INCLUDE.findall(text.read())
            for included in includes:
                target = included.split("/")[0]
                if "/" not in included or target not in LEVEL:
                    continue  # a header beside the file, or a library's
                if target == room:
                    if room == "web":
                        found += web_problem(relative, included)
                    continue
                if LEVEL[target] >= LEVEL[room]:
                    found.append(f"{relative}: includes {included} from the room "
                                 f"'{target}', which is not below '{room}'")
                elif target == "web" and not included.startswith(WEB_PUBLIC):
                    found.append(f"{relative}: includes {included}, part of an engine's "
                                 "workings; use its control or its API")
    return found


def web_problem(relative, included):
    engine = relative.split(os.sep)[1]
    other = included.split("/")[1]
    if other == engine or other == "host" and engine != "host":
        return []
    return [f"{relative}: includes {included} across the web engines"]


def main():
    found = problems(sys.argv[1] if len(sys.argv) > 1 else ".")
    for line in found:
        print(line)
    if found:
        sys.exit(1)
    print("every include follows the order of the rooms")


if __name__ == "__main__":
    main()
