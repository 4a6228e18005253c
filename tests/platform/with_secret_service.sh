#!/bin/sh
# Runs a test program with a Secret Service of its own: gnome-keyring's secrets component on a private session
# bus, its login keyring made and unlocked, in a temporary home so that no real keyring is touched. The
# keyring and everything else on the bus end with the program.
set -eu
. "$(dirname "$0")/session_bus.sh"
home=$(mktemp -d)
trap 'bus_stop; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
bus_start
keyring_start
rc=0
MORVANE_TEST_SECRET_SERVICE=1 "$@" || rc=$?
exit $rc
