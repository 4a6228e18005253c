# The part "subids" of filter_namespace_check.sh, sourced by it once its servers and helpers are up: clients
# run under the user's subordinate ids (here root's, whose filter this is), in a user namespace that
# newuidmap maps to them, as rootless container tools let a user do. The namespace's own /etc/subuid and
# /etc/subgid stand in for the system's.

command -v newuidmap >/dev/null && command -v newgidmap >/dev/null || skip "newuidmap is not installed (Debian's uidmap)"
[[ -e /etc/subuid && -e /etc/subgid ]] || skip "there is no /etc/subuid or /etc/subgid to stand in for"
: >"$work/subuid"
mount --bind "$work/subuid" /etc/subuid
mount --bind "$work/subuid" /etc/subgid

# Under a subordinate id: the user's id 1000 in a namespace where 0 is the user and 1 on their first
# subordinate id.
subordinate() { unshare --user --map-root-user --map-auto -- setpriv --reuid 1000 --regid 1000 --clear-groups "$@"; }

payload vesk-porn '["personal.example"]' vesk-porn-domains.txt
start_filter
wait_rules present
check "a client in a user namespace of the user's own id naming a catalogue host" reset \
  unshare --user --map-root-user -- curl -sS -k --max-time 60 --resolve adult.example:8444:127.0.0.1 https://adult.example:8444/ -o /dev/null

# The range given while the filter runs: read again with the rules (here at once, on SIGHUP).
printf 'root:200000:65536\n' >"$work/subuid"
kill -HUP "$filter_pid"
wait_log "the sockets of the user's subordinate ids are the user's too: 200000-265535" 1
wait_log "packet rules installed" 2
check "a client under a subordinate id naming a catalogue host" reset subordinate curl -sS -k --max-time 60 \
  --resolve adult.example:8444:127.0.0.1 https://adult.example:8444/ -o /dev/null
check "a client under a subordinate id naming a personal domain" reset subordinate curl -sS --max-time 60 \
  --resolve personal.example:8080:127.0.0.1 http://personal.example:8080/ -o /dev/null
check "a client under a subordinate id naming a free host" pass subordinate curl -sS -k --max-time 60 \
  --resolve free.example:8443:127.0.0.1 https://free.example:8443/ -o /dev/null
stop_filter TERM
finish
