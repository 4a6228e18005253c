#!/bin/sh
# Runs a test program with gnome-keyring and its real unlock prompt: the keyring on a private session bus as
# with_secret_service.sh has it, and gcr-prompter startable on that bus (the only service that is), showing
# on the display the test names with the bus's UpdateActivationEnvironment. The keyring's password is
# "test-password". Everything on the bus ends with the program.
set -eu
. "$(dirname "$0")/session_bus.sh"
prompter=/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service
[ -x /usr/libexec/gcr-prompter ] && [ -f "$prompter" ] || { echo "gcr-prompter is not installed"; exit 77; }
home=$(mktemp -d)
trap 'bus_stop; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
bus_services=$prompter
# The prompt shows only where the test says: never on a display of the machine's.
unset DISPLAY WAYLAND_DISPLAY
bus_start
keyring_start
rc=0
MORVANE_TEST_KEYRING_PROMPTER=1 "$@" || rc=$?
exit $rc
