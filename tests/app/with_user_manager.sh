#!/bin/sh
# Runs a test program beside a systemd user manager of its own, in private mount and process namespaces:
# /run/systemd says that the system runs systemd (the manager asks), the home the passwd entry names is a
# temporary folder (nothing the program writes there reaches the real home), the test's processes see only
# one another, and the manager gets a control group of its own.
# The program finds MORVANE_TEST_USER_MANAGER=1, HOME and XDG_RUNTIME_DIR set; the manager ends with it.
# Skips (exit 77), saying why, where this cannot be made: not root, no unshare or systemd, no control group.
set -eu

skip() {
    echo "skipped: $*"
    exit 77
}

if [ -z "${MORVANE_IN_MANAGER_NAMESPACE:-}" ]; then
    [ "$(id -u)" = 0 ] || skip "a mount namespace and a control group of the test's own need root"
    command -v unshare >/dev/null 2>&1 || skip "unshare is not installed"
    [ -x /lib/systemd/systemd ] || skip "systemd is not installed"
    command -v systemctl >/dev/null 2>&1 || skip "systemctl is not installed"
    # A process namespace too, whose first process is this script: the Morvanes of the test see only its own
    # processes (never another test's), and all that is left running ends with it.
    MORVANE_IN_MANAGER_NAMESPACE=1 exec unshare -m -p -f --mount-proc --kill-child --propagation private "$0" "$@" ||
        skip "unshare failed"
fi

work=$(mktemp -d /tmp/morvane-manager-XXXXXX)
manager=
cgroups=
finish() {
    rc=$?
    if [ -n "$manager" ]; then
        systemctl --user exit >/dev/null 2>&1 || kill "$manager" 2>/dev/null || true
        i=0
        while kill -0 "$manager" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
        kill -9 "$manager" 2>/dev/null || true
    fi
    for group in $cgroups; do
        # What the manager left (a scope it did not stop) goes with its group.
        if [ -f "$group/cgroup.kill" ]; then echo 1 > "$group/cgroup.kill" 2>/dev/null || true; fi
        find "$group" -depth -type d -exec rmdir {} \; 2>/dev/null || true
    done
    rm -rf "$work"
    exit $rc
}
trap finish EXIT

mkdir -p /run/systemd
mount -t tmpfs tmpfs /run/systemd || skip "cannot mount over /run/systemd"
mkdir -p /run/systemd/system
home=$(getent passwd "$(id -u)" | cut -d: -f6)
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
mount --bind "$work/home" "$home" || skip "cannot mount a temporary folder over the home $home"
export HOME="$home" XDG_RUNTIME_DIR="$work/run"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME DBUS_SESSION_BUS_ADDRESS

# A control group of the manager's own, under this process's, in the unified hierarchy and, where the first
# version's "systemd" hierarchy is mounted beside it, there too.
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then unified=/sys/fs/cgroup; else unified=/sys/fs/cgroup/unified; fi
[ -d "$unified" ] || skip "no unified control group hierarchy"
own=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
# Named after the work folder, not the process id: in a process namespace of its own every run is process 1.
group="$unified$own/$(basename "$work")"
mkdir "$group" 2>/dev/null || skip "cannot make a control group under $unified$own"
cgroups="$group"
legacy=
if [ -d /sys/fs/cgroup/systemd ] && [ "$unified" != /sys/fs/cgroup ]; then
    named=$(awk -F: '$2 == "name=systemd" { print $3 }' /proc/self/cgroup)
    legacy="/sys/fs/cgroup/systemd$named/$(basename "$work")"
    mkdir "$legacy" 2>/dev/null && cgroups="$cgroups $legacy" || legacy=
fi

sh -c 'for g in "$@"; do echo $$ > "$g/cgroup.procs"; done; exec /lib/systemd/systemd --user' sh $cgroups \
    > "$work/manager.log" 2>&1 &
manager=$!
i=0
until [ "$(systemctl --user show -p SystemState --value 2>/dev/null)" = running ] ||
    [ "$(systemctl --user show -p SystemState --value 2>/dev/null)" = degraded ]; do
    i=$((i + 1))
    if ! kill -0 "$manager" 2>/dev/null || [ $i -gt 600 ]; then
        manager=
        skip "no systemd user manager could be started here: $(tail -3 "$work/manager.log" | tr '\n' ' ')"
    fi
    sleep 0.1
done

rc=0
MORVANE_TEST_USER_MANAGER=1 "$@" || rc=$?
exit $rc
