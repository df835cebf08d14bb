#!/usr/bin/python3
"""Starts the Orca screen reader installed on the system, with its debug log
(where every utterance is written as a "SPEECH OUTPUT" line) going to a file
that the tests read while it runs.

Orca's own --debug-file opens that file with the default block buffering, so
the last utterances stay in memory until several kilobytes more are logged;
here the log is written line by line. Orca also refuses to start while
another Orca of the same user runs (a developer's own, or another test
binary's) and renames its process to "orca"; the test's Orca is private to
its own buses and does neither, so it never meets, nor is ended by, another.

Usage: run_orca.py LOG_FILE [orca's options...]"""

import runpy
import sys

from orca import debug

debug.debugLevel = debug.LEVEL_ALL
# Every accessibility event in full would make the log many times larger
# without saying more about what was spoken.
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[1], "w", buffering=1, encoding="utf-8", errors="replace")

launcher = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")
launcher["otherOrcas"] = lambda: []
launcher["setProcessName"] = lambda name: False
sys.argv = ["orca"] + sys.argv[2:]
sys.exit(launcher["main"]())
