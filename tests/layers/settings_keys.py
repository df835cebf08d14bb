#!/usr/bin/python3
"""Fails when a section or key of Config.ini is spelt out in src/ anywhere
but in its table, src/app/settings_layout.h.

The names come from the table itself: every entry of the per-user or the
program Config.ini, or of the catalog that stands in for the latter, gives its
key and its section ("Model_<i>" gives the section "Model" and any name made
from "Model_"). A string literal with such a name in any other file of src/
is reported with its place, unless it is a JSON member or an XML attribute
(a subscript, or the argument of isMember, removeMember or attribute), or
one of the uses listed in ALLOWED. Comments do not count.
Usage: settings_keys.py <source root>"""

import os
import re
import sys

TABLE = "src/app/settings_layout.h"
# oem.ini is a file of its own; its keys may be named like those of Config.ini.
CONFIG_FILES = {"UserConfig", "ProgramConfig", "Catalog"}
ENTRY = re.compile(r'SettingsFile::(\w+),\s*"([^"]*)"(?:,\s*"([^"]*)")?')

# Comments, raw strings, strings and characters, in the order a compiler
# reads them; only the strings are looked at.
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|\bR"([^(\s]*)\((.*?)\)\1"|"((?:\\.|[^"\\\n])*)"'
                   r"|'(?:\\.|[^'\\\n])*'", re.S)
MEMBER = re.compile(r'(\[|\b(?:isMember|removeMember|attribute)\()\s*$')

# Uses of a name that is also a word of some other file or protocol: the file
# and a pattern of the line that holds it.
ALLOWED = [
    # The language file has sections "Agent" and "Model" of its own, which
    # name the catalog's groups, templates, providers and models.
    ("src/config/model_config.cpp", r'GetText(OrEmpty)?\(context, \w+( \+ "_Tip")?, "(Agent|Model)"\)'),
    # Members of the model lists a provider's server answers with (JSON).
    ("src/config/provider_models.cpp", r'TextMember\(model, "(id|name)"\)'),
    # The attribute that names the programs' items in the desktop keyring.
    ("src/platform/keyring_libsecret.cpp", r'"name"'),
    # Language codes: "id" is Indonesian.
    ("src/platform/user_locale_posix.cpp", r'\{"id", 1057\}'),
    ("src/app/language_table.cpp", r'"id\.dat", "id"'),
    # The word a second start sends to the running program.
    ("src/ipc/single_instance.cpp", r'"show"'),
    # The currency member of the gateway's spending events (JSON), which the
    # catalog's own currency key shares its name with.
    ("src/chat/background_companion.cpp", r'Field\(data, "currency"\)'),
]


def table_names(root):
    with open(os.path.join(root, TABLE), encoding="utf-8") as text:
        entries = ENTRY.findall(text.read())
    names, prefixes = set(), set()
    for file, section, key in entries:
        if file not in CONFIG_FILES:
            continue
        base = section.split("_<")[0]
        names.add(base)
        if base != section:
            prefixes.add(base + "_")
        if key:
            names.add(key)
    return names, tuple(prefixes)


def literals(text):
    for token in TOKEN.finditer(text):
        value = token.group(2) if token.group(2) is not None else token.group(3)
        if value is not None:
            yield token.start(), value


def problems(root):
    names, prefixes = table_names(root)
    if not names:
        return [f"{TABLE}: no entry of Config.ini found"]
    allowed = [(path, re.compile(pattern)) for path, pattern in ALLOWED]
    found = []
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            if not name.endswith((".h", ".cpp")) or relative == TABLE:
                continue
            with open(path, encoding="utf-8") as source:
                text = source.read()
            for at, value in literals(text):
                if value not in names and not value.startswith(prefixes):
                    continue
                line_start = text.rfind("\n", 0, at) + 1
                line_end = text.find("\n", at)
                line = text[line_start:line_end if line_end >= 0 else len(text)]
                if MEMBER.search(text[line_start:at]):
                    continue
                if any(relative == file and pattern.search(line) for file, pattern in allowed):
                    continue
                number = text.count("\n", 0, at) + 1
                found.append(f'{relative}:{number}: "{value}" is a name of Config.ini; '
                             f"use its entry in {TABLE}")
    return found


def main():
    found = problems(sys.argv[1] if len(sys.argv) > 1 else ".")
    for line in found:
        print(line)
    if found:
        sys.exit(1)
    print("every section and key of Config.ini is named through its table")


if __name__ == "__main__":
    main()
