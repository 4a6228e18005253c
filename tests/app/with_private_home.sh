#!/bin/sh
# Runs a program with the home the passwd entry names replaced by a folder of the test's own, in a private
# mount namespace: what a Morvane of the user's own folders keeps under the passwd home (the state records of
# its promises, the world it was started in) stays in that folder and never reaches the real home. The
# program keeps this process's id. Usage: with_private_home.sh FOLDER PROGRAM [ARGUMENTS...]; root only.
set -eu
if [ -z "${MORVANE_IN_HOME_NAMESPACE:-}" ]; then
    MORVANE_IN_HOME_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
fi
unset MORVANE_IN_HOME_NAMESPACE
folder=$1
shift
home=$(getent passwd "$(id -u)" | cut -d: -f6)
mount --bind "$folder" "$home"
exec "$@"
