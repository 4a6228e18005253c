#!/bin/sh
# Runs a test program on a private session bus of its own (dbus-run-session), where a test can stand in
# for a system service. Skips (77) when dbus-run-session is missing.
set -eu
command -v dbus-run-session >/dev/null || { echo "dbus-run-session is missing"; exit 77; }
exec dbus-run-session -- env MORVANE_TEST_PRIVATE_BUS=1 "$@"
