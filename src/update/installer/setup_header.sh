#!/bin/sh
# Setup program of Corvane and Parlette for Linux. This shell header is
# followed by the program folder as a gzip-compressed tar archive; the whole
# file is signed when the release is made, and Corvane starts it only when
# the signature verifies.
#
#   LumbraKestruneSetup.exe [--user | --system] [--prefix DIR]
#                           [--replace DIR] [--allow-downgrade] [--no-launch]
#
#   --user       install for this user into ~/.local/opt/LumbraKestrune
#                (the default unless run as root)
#   --system     install for everyone into /opt/LumbraKestrune (the default
#                when run as root)
#   --prefix DIR install into DIR/LumbraKestrune instead (also
#                $LUMBRA_INSTALL_PREFIX)
#   --replace DIR the installation to update: used when DIR is a folder this
#                setup made and can be replaced; otherwise the options above
#                decide
#   --allow-downgrade  install even over a newer installation (a rollback);
#                without it such an installation is left as it is (exit 3)
#   --no-launch  do not start Corvane at the end (also $LUMBRA_SETUP_NO_LAUNCH)
#
# Running Corvane and Parlette windows are closed first. The new program
# folder is unpacked beside the old one and takes its place only when it is
# complete; the user's data folder is never touched. The replaced folder is
# kept beside it as .LumbraKestrune.previous (one generation: an earlier kept
# one goes), so that Corvane can go back to it. A menu launcher is written,
# and "uninst" in the program folder removes what was installed, the kept
# folder with it.
#
# Run by root, the setup takes no folder from the caller's HOME or XDG
# variables (a user's symbolic link there would have root write wherever it
# points): it logs to /var/log/LumbraKestrune/setup.log, and a per-user
# install goes to root's own home as the password database names it.

set -u
umask 022

HEADER_BYTES=@HEADER_BYTES@
PAYLOAD_SHA256=@PAYLOAD_SHA256@
VERSION=@VERSION@
FOLDER_NAME=LumbraKestrune
MARKER=.lumbra-install
KEPT_NAME=.$FOLDER_NAME.previous
LAUNCHER_NAME=lumbrakestrune-corvane.desktop

if [ "$(id -u)" -eq 0 ]; then
    as_root=1
    home=$(getent passwd 0 | cut -d : -f 6)
    [ -n "$home" ] || home=/root
    # Made owner-only here; only root can create it in /var/log, so a folder
    # that is a real directory of root's is ours.
    log_folder=/var/log/$FOLDER_NAME
    mkdir -m 0700 -- "$log_folder" 2>/dev/null
    if [ -L "$log_folder" ] || [ ! -d "$log_folder" ] || [ "$(stat -c %u -- "$log_folder")" != 0 ]; then
        log_folder=
    fi
else
    as_root=0
    home=${HOME:-}
    log_folder=${XDG_STATE_HOME:-${HOME:-/tmp}/.local/state}/$FOLDER_NAME
    mkdir -p -- "$log_folder" 2>/dev/null || log_folder=
fi
LOG=${log_folder:+$log_folder/setup.log}

# Lines are appended by dd, which can refuse to open a symbolic link; the
# shell's own redirection would follow one.
log() {
    printf 'setup: %s\n' "$*" >&2
    if [ -n "$LOG" ]; then
        printf '%s setup %s: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$VERSION" "$*" |
            (umask 077 && dd of="$LOG" oflag=append,nofollow conv=notrunc status=none) 2>/dev/null
    fi
}

# The install helper of the new program folder, as root without the
# caller's HOME and XDG folders. The runtime folder stays: the helper only
# looks for running programs' sockets there, and only when root alone can
# write to it.
helper() {
    if [ "$as_root" = 1 ]; then
        set -- HOME="$home" "$@"
        for name in $(env | sed -n 's/^\(XDG_[A-Za-z0-9_]*\)=.*/\1/p'); do
            if [ "$name" != XDG_RUNTIME_DIR ]; then set -- -u "$name" "$@"; fi
        done
        env -u TMPDIR "$@"
    else
        "$@"
    fi
}

# True when dotted version $1 is newer than $2 (numbers compared one by one,
# missing ones as 0).
newer_version() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        na = split(a, x, "."); nb = split(b, y, "."); n = na > nb ? na : nb
        for (i = 1; i <= n; i++) {
            p = i <= na ? x[i] + 0 : 0; q = i <= nb ? y[i] + 0 : 0
            if (p != q) exit (p > q ? 0 : 1)
        }
        exit 1
    }'
}

staging=
old=
cleanup() {
    if [ -n "$staging" ]; then rm -rf -- "$staging"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
    log "$*"
    exit 1
}

usage() {
    cat >&2 <<'TEXT'
usage: LumbraKestruneSetup.exe [--user | --system] [--prefix DIR] [--replace DIR]
                               [--allow-downgrade] [--no-launch]
  --user        install for this user into ~/.local/opt/LumbraKestrune
  --system      install for everyone into /opt/LumbraKestrune (the default as root)
  --prefix DIR  install into DIR/LumbraKestrune
  --replace DIR update the installation in DIR when this setup made it
  --allow-downgrade  install over a newer version (a rollback)
  --no-launch   do not start Corvane at the end
TEXT
    exit "$1"
}

prefix=${LUMBRA_INSTALL_PREFIX:-}
scope=
replace=
allow_downgrade=0
launch=1
if [ -n "${LUMBRA_SETUP_NO_LAUNCH:-}" ]; then launch=0; fi
while [ $# -gt 0 ]; do
    case "$1" in
        --user) scope=user ;;
        --system) scope=system ;;
        --prefix)
            [ $# -ge 2 ] || usage 2
            prefix=$2
            shift
            ;;
        --prefix=*) prefix=${1#--prefix=} ;;
        --replace)
            [ $# -ge 2 ] || usage 2
            replace=$2
            shift
            ;;
        --replace=*) replace=${1#--replace=} ;;
        --allow-downgrade) allow_downgrade=1 ;;
        --no-launch) launch=0 ;;
        -h | --help) usage 0 ;;
        *) usage 2 ;;
    esac
    shift
done

log "starting"

# Where to install. An installation this setup made is updated in place when
# it can be written; anything else gets the folder the options name.
target=
if [ -n "$replace" ] && [ -f "$replace/$MARKER" ] && [ -w "$(dirname "$replace")" ]; then
    target=$replace
    [ -n "$scope" ] || scope=$(sed -n 's/^scope=//p' "$replace/$MARKER" | head -n 1)
fi
if [ -z "$scope" ]; then
    if [ -z "$prefix" ] && [ "$(id -u)" -eq 0 ]; then scope=system; else scope=user; fi
fi
if [ "$scope" != system ]; then scope=user; fi
if [ -z "$target" ]; then
    if [ -z "$prefix" ]; then
        if [ "$scope" = system ]; then prefix=/opt; else prefix="${home:?}/.local/opt"; fi
    fi
    mkdir -p -- "$prefix" || fail "cannot create $prefix"
    prefix=$(cd -- "$prefix" && pwd -P) || fail "cannot use $prefix"
    target="$prefix/$FOLDER_NAME"
fi
case "$target" in
    *'
'*) fail "the installation folder must not contain a line break" ;;
esac
if [ -e "$target" ] && [ ! -f "$target/$MARKER" ]; then
    fail "$target exists and was not made by this setup; it is left alone"
fi
if [ -f "$target/$MARKER" ]; then
    installed=$(sed -n 's/^version=//p' "$target/$MARKER" | head -n 1)
    if [ -n "$installed" ] && newer_version "$installed" "$VERSION"; then
        if [ "$allow_downgrade" != 1 ]; then
            log "$target holds $installed, newer than $VERSION; it is left as it is (--allow-downgrade installs $VERSION over it)"
            exit 3
        fi
        log "going back from $installed to $VERSION in $target, as asked"
    fi
fi
if [ "$scope" = system ]; then
    launcher="/usr/share/applications/$LAUNCHER_NAME"
elif [ "$as_root" = 1 ]; then
    launcher="$home/.local/share/applications/$LAUNCHER_NAME"
else
    launcher="${XDG_DATA_HOME:-$HOME/.local/share}/applications/$LAUNCHER_NAME"
fi

payload() {
    tail -c +"$((HEADER_BYTES + 1))" "$0"
}

# The archive must be the one the release was made with.
actual=$(payload | sha256sum | cut -d ' ' -f 1)
[ "$actual" = "$PAYLOAD_SHA256" ] || fail "the setup program is damaged; download it again"

parent=$(dirname "$target")
staging=$(mktemp -d "$parent/.$FOLDER_NAME.new.XXXXXX") || fail "cannot write to $parent"
payload | tar -x -z -f - -C "$staging" --no-same-owner || fail "the program files could not be unpacked"
for program in Corvane installhelper uninst; do
    [ -x "$staging/$program" ] || fail "the program folder is incomplete ($program is missing)"
done
printf 'scope=%s\nversion=%s\nlauncher=%s\n' "$scope" "$VERSION" "$launcher" >"$staging/$MARKER" ||
    fail "cannot write to $staging"
chmod 755 "$staging"

# Running programs of the old folder go first, so none of them still uses it.
if [ -d "$target" ]; then
    helper "$staging/installhelper" close "$target" || log "programs of $target still run; replacing it anyway"
fi

# The swap: the old folder steps aside, the complete new one takes its name,
# then the old one goes. If the new one cannot move in, the old one returns.
if [ -e "$target" ]; then
    old="$parent/.$FOLDER_NAME.old.$$"
    mv -- "$target" "$old" || fail "cannot replace $target"
fi
if ! mv -- "$staging" "$target"; then
    if [ -n "$old" ]; then mv -- "$old" "$target"; fi
    fail "cannot move the new program folder to $target"
fi
staging=
# The replaced folder is kept for going back when it is one this setup made
# (one generation); the folder it was kept in place of goes.
if [ -n "$old" ]; then
    kept="$parent/$KEPT_NAME"
    if [ -f "$old/$MARKER" ] && { [ ! -e "$kept" ] || [ -f "$kept/$MARKER" ]; }; then
        rm -rf -- "$kept"
        mv -- "$old" "$kept" || rm -rf -- "$old"
    else
        rm -rf -- "$old"
    fi
fi
log "installed $VERSION into $target"

if mkdir -p -- "$(dirname "$launcher")"; then
    helper "$target/installhelper" launcher "$target" "$launcher" || log "the launcher could not be written"
fi

# Corvane starts for the user who installed it, in the user's session.
if [ "$launch" = 1 ] && [ "$scope" = user ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    (cd -- "$target" && setsid "$target/Corvane" </dev/null >/dev/null 2>&1 &)
fi
exit 0
