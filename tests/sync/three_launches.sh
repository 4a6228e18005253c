#!/bin/sh
# Runs a test program three times on one home: with gnome-keyring on a private session bus, then with no
# session bus at all (as a start from a terminal outside the desktop), then with the same keyring again.
# Each run learns which it is from MORVANE_TEST_LAUNCH (1, 2, 3) and finds the application's files under
# MORVANE_TEST_KEPT_HOME. Each bus, with its keyring, ends with its run.
set -eu
. "$(dirname "$0")/../platform/session_bus.sh"
home=$(mktemp -d)
trap 'bus_stop; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
export MORVANE_TEST_KEPT_HOME="$home/morvane"
mkdir -p "$XDG_RUNTIME_DIR" "$MORVANE_TEST_KEPT_HOME" && chmod 0700 "$XDG_RUNTIME_DIR"
with_keyring() {
  bus_start
  keyring_start
  rc=0
  "$@" || rc=$?
  bus_stop
  unset DBUS_SESSION_BUS_ADDRESS
  return $rc
}
MORVANE_TEST_LAUNCH=1 with_keyring "$@"
MORVANE_TEST_LAUNCH=2 DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$@"
MORVANE_TEST_LAUNCH=3 with_keyring "$@"
