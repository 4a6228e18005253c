#!/bin/sh
# Runs a test program in a process namespace of its own where it can (root): the Morvanes it starts see only
# the test's processes, so that what they quit or stop while a promise holds (a browser they cannot read, a
# program a list names) is never another test's running beside it, and whatever the test leaves running ends
# with it. A shell is the namespace's first process and reaps what is left to it. With --private-home, the
# home the passwd entry names is a temporary folder there too, so that a Morvane of the user's own folders
# (no MORVANE_HOME) keeps its records in it, never in the real home; where that cannot be made the test is
# skipped (exit 77). Elsewhere the program runs as it is.
# Usage: in_own_processes.sh [--private-home] PROGRAM [ARGUMENTS...]
set -eu
private=
if [ "${1:-}" = --private-home ]; then
    private=1
    shift
fi
if [ "$(id -u)" = 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
    if [ -z "$private" ]; then
        exec unshare --pid --fork --mount-proc --kill-child sh -c '"$@" & wait $!' sh "$@"
    fi
    folder=$(mktemp -d /tmp/morvane-passwd-home-XXXXXX)
    home=$(getent passwd "$(id -u)" | cut -d: -f6)
    rc=0
    unshare --pid --fork --mount-proc --kill-child sh -c \
        'mount --bind "$1" "$2" || exit 77; shift 2; "$@" & wait $!' sh "$folder" "$home" "$@" || rc=$?
    rm -rf "$folder"
    exit "$rc"
fi
if [ -n "$private" ]; then
    # The listing of the tests is made anyway; running one would write the real home.
    case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
    echo "skipped: a private passwd home (a mount namespace of the test's own) needs root"
    exit 77
fi
exec "$@"
