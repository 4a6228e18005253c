#!/bin/sh
# Runs a test program on a private session bus that offers no services at all (nothing to activate, so no
# keyring starts on demand), in a temporary home: a desktop bus without a secret service.
set -eu
. "$(dirname "$0")/../platform/session_bus.sh"
home=$(mktemp -d)
trap 'bus_stop; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
bus_start
rc=0
MORVANE_TEST_BARE_BUS=1 "$@" || rc=$?
exit $rc
