#!/bin/sh
# Runs a test program on a private session bus of its own, where a test can stand in for a system service.
# The bus starts nothing by activation, and whatever is still on it when the program ends is ended with it.
set -eu
. "$(dirname "$0")/session_bus.sh"
trap bus_stop EXIT
bus_start
rc=0
MORVANE_TEST_PRIVATE_BUS=1 "$@" || rc=$?
exit $rc
