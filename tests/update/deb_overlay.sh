#!/bin/sh
# The package's life on a throwaway copy of the system: run by root in a
# private mount namespace (unshare --mount --propagation private), so that
# nothing it installs reaches the machine. /usr, /opt, /var and /etc get an
# overlay each whose changes go to a tmpfs of this namespace; when the
# namespace ends, they are gone.
#
#   deb_overlay.sh <work folder> <package A> <package B> <data folder>
#
# 1. apt-get installs A; Corvane starts from /opt with the caller's
#    environment (a private HOME, the display, LUMBRA_DIALOG_RECORD), and its
#    first check of the day finds a newer release; once the message it shows
#    is recorded (or after 90 s), Corvane is ended.
# 2. apt-get installs B over A.
# 3. apt-get purges the package.
# Each step leaves its findings in the work folder: install-a.txt,
# corvane-exit.txt, after-b.txt (the installed version), purge.txt (what
# purging printed) and leftovers.txt (every changed path of the overlays
# that names the product, after the purge). The exit code is that of the
# first step that failed.

set -u
work=$1
deb_a=$2
deb_b=$3
data=$4

fail() {
    echo "deb_overlay: $*" >&2
    exit 1
}

# Each step's start, for the log of a failure.
step() {
    echo "deb_overlay: $(date +%T.%N | cut -c1-12) $*"
}

[ "$(id -u)" -eq 0 ] || fail "must run as root"
layers="$work/layers"
mkdir -p "$layers" || fail "cannot create $layers"
mount -t tmpfs -o mode=0700 tmpfs "$layers" || fail "cannot mount a tmpfs on $layers"
for top in usr opt var etc; do
    [ -d "/$top" ] || fail "/$top is missing"
    mkdir -p "$layers/$top/upper" "$layers/$top/work"
    mount -t overlay overlay \
        -o "lowerdir=/$top,upperdir=$layers/$top/upper,workdir=$layers/$top/work" "/$top" ||
        fail "cannot lay an overlay over /$top"
done

export DEBIAN_FRONTEND=noninteractive
apt_get() {
    apt-get -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "$@"
}

step "installing A"
apt_get install "$deb_a" >"$work/install-a.txt" 2>&1 || fail "installing A failed"
[ -x /opt/LumbraKestrune/Corvane ] || fail "A has no /opt/LumbraKestrune/Corvane"

# Corvane from /opt, as the menu launcher starts it.
launcher=$(sed -n 's/^Exec=//p' /usr/share/applications/com.lumbrakestrune.Corvane.desktop)
[ "$launcher" = /opt/LumbraKestrune/Corvane ] || fail "the launcher starts $launcher"
step "starting Corvane"
(cd / && exec "$launcher") >"$work/corvane.txt" 2>&1 &
corvane=$!
shown=
i=0
while [ $i -lt 900 ]; do
    if [ -n "${LUMBRA_DIALOG_RECORD:-}" ] && grep -q 'apt upgrade' "$LUMBRA_DIALOG_RECORD" 2>/dev/null; then
        shown=1
        break
    fi
    kill -0 "$corvane" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
done
if kill -0 "$corvane" 2>/dev/null; then
    echo running >"$work/corvane-exit.txt"
    kill "$corvane"
else
    echo ended >"$work/corvane-exit.txt"
fi
wait "$corvane" 2>/dev/null
[ -n "$shown" ] || fail "Corvane showed no package-manager message"

step "installing B"
apt_get install "$deb_b" >"$work/install-b.txt" 2>&1 || fail "installing B over A failed"
sed -n 's/^Version=//p' /opt/LumbraKestrune/package.ini >"$work/after-b.txt"
[ -d "$data" ] || fail "the data folder is gone after the upgrade"

step "purging"
apt_get purge lumbra-kestrune >"$work/purge.txt" 2>&1 || fail "purging failed"

# What of ours the overlays still hold: their upper layers are exactly what
# changed on the system.
find "$layers"/*/upper \( -iname '*lumbra*' -o -iname '*corvane*' -o -iname '*parlette*' \) \
    -print | sed "s|^$layers/||" >"$work/leftovers.txt"
step "done"
exit 0
