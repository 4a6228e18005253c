# A private session bus for a test, sourced by the wrappers beside it (POSIX sh).
#   bus_start        starts a bus of its own in a temporary folder and exports DBUS_SESSION_BUS_ADDRESS;
#                    it starts nothing by activation (but the services whose .service files $bus_services
#                    names), so that no real service (a keyring) comes up behind the test's back, and what it
#                    and its services print goes to logs, never to the test's output
#   keyring_start    starts gnome-keyring's secrets component on it, its login keyring made and unlocked
#   bus_stop         ends everything still connected to the bus (the keyring, anything a test left), then
#                    the bus, and removes the folder; the wrappers run it on exit
# Each wrapper skips (77) when a program it needs is missing.

bus_dir=
bus_pid=
keyring_pid=

bus_start() {
  command -v dbus-daemon >/dev/null && command -v dbus-send >/dev/null || { echo "dbus-daemon is missing"; exit 77; }
  bus_dir=$(mktemp -d)
  mkdir "$bus_dir/services"
  for service in ${bus_services:-}; do cp "$service" "$bus_dir/services/"; done
  cat >"$bus_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$bus_dir</listen>
  <servicedir>$bus_dir/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$bus_dir/bus.conf" --nofork --print-address=3 3>"$bus_dir/address" \
    </dev/null >"$bus_dir/bus.log" 2>&1 &
  bus_pid=$!
  i=0
  while [ ! -s "$bus_dir/address" ]; do
    i=$((i + 1))
    [ $i -le 100 ] && kill -0 "$bus_pid" 2>/dev/null || { echo "the private bus did not start"; cat "$bus_dir/bus.log"; exit 1; }
    sleep 0.05
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$bus_dir/address")
  export DBUS_SESSION_BUS_ADDRESS
}

bus_has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" \
    2>/dev/null | grep -q 'boolean true'
}

keyring_start() {
  command -v gnome-keyring-daemon >/dev/null || { echo "gnome-keyring-daemon is missing"; exit 77; }
  printf "test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$bus_dir/keyring.log" 2>&1 &
  keyring_pid=$!
  i=0
  until bus_has_owner org.freedesktop.secrets; do
    i=$((i + 1))
    [ $i -le 200 ] && kill -0 "$keyring_pid" 2>/dev/null || { echo "gnome-keyring did not start"; cat "$bus_dir/keyring.log"; exit 1; }
    sleep 0.05
  done
}

# The process of every connection on the bus, as the bus knows it.
bus_connection_pids() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames 2>/dev/null |
    sed -n 's/^ *string "\(:[0-9.]*\)"$/\1/p' | while read -r name; do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | sed -n 's/^ *uint32 \([0-9]*\)$/\1/p'
    done
}

# Ends the processes named, and waits (at most 5 s) for them to go before it kills them.
end_processes() {
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null || true
  i=0
  for pid in "$@"; do
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
      i=$((i + 1))
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  done
}

bus_stop() {
  if [ -n "$bus_pid" ]; then
    others=$(bus_connection_pids | grep -vx "$$" || true)
    # shellcheck disable=SC2086
    end_processes $keyring_pid $others
    end_processes "$bus_pid"
    wait 2>/dev/null || true
  fi
  [ -z "$bus_dir" ] || rm -rf "$bus_dir"
  bus_pid=
  keyring_pid=
}
