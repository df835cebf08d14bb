#!/bin/sh
# Removes this installation of Corvane and Parlette: the program folder this
# file lies in, the earlier version the setup program kept beside it, the
# menu launcher the setup program wrote, and the launchers
# the programs placed on the desktop and in the autostart folder. The user's
# data folder (settings, keys, the gateway and its workspace, the log) is
# never touched. Corvane's "/uninstall" starts it; it asks nothing.
#
# Only a folder the setup program made (it holds the setup's marker file) is
# removed, so a program folder of a build or a copy is never deleted.

set -u

MARKER=.lumbra-install

here=$(cd -- "$(dirname -- "$0")" && pwd -P) || exit 1
if [ ! -f "$here/$MARKER" ]; then
    echo "uninst: $here was not installed by the setup program; nothing is removed" >&2
    exit 2
fi

# Running programs of this folder close first.
"$here/installhelper" close "$here" || echo "uninst: programs of $here still run" >&2
"$here/installhelper" forget-launchers "$here"

sed -n 's/^launcher=//p' "$here/$MARKER" | while IFS= read -r launcher; do
    if [ -n "$launcher" ]; then rm -f -- "$launcher"; fi
done

# The folder steps aside first, so a removal that stops halfway never leaves
# something that looks like an installation.
parent=$(dirname -- "$here")
kept="$parent/.$(basename -- "$here").previous"
if [ -f "$kept/$MARKER" ]; then
    rm -rf -- "$kept"
fi
gone="$parent/.$(basename -- "$here").removed.$$"
if mv -- "$here" "$gone"; then
    rm -rf -- "$gone"
else
    rm -rf -- "$here"
fi
if [ -e "$here" ] || [ -e "$gone" ]; then
    echo "uninst: $here could not be removed completely" >&2
    exit 1
fi
exit 0
