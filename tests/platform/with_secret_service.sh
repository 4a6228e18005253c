#!/bin/sh
# Runs a test program with a Secret Service of its own: a private session bus (dbus-run-session) with
# gnome-keyring's secrets component, its login keyring made and unlocked from standard input, in a
# temporary home so that no real keyring is touched. Skips (77) when either program is missing.
set -eu
command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || {
  echo "dbus-run-session or gnome-keyring-daemon is missing"; exit 77; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  MORVANE_TEST_SECRET_SERVICE=1 exec "$@"' sh "$@"
