#!/usr/bin/env bash
# The content filter end to end, in a network namespace of its own: TLS servers (openssl s_server, two names)
# and HTTP servers on 127.0.0.1 and ::1, morvane-filter on a temporary home with a payload and a small
# catalogue, and curl and openssl s_client as the user's browsers.
#   filter_namespace_check.sh <morvane-filter>
# Exits 77 (skipped) without root, a network namespace, the tools or the kernel's netfilter queue.
set -euo pipefail
filter=$(realpath "$1")
skip() { echo "skipped: $*"; exit 77; }

if [[ -z ${MORVANE_FILTER_IN_NAMESPACE:-} ]]; then
  [[ $(id -u) -eq 0 ]] || skip "needs root (the packet rules and the netfilter queue)"
  for tool in unshare ip openssl curl python3 iptables ip6tables; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  unshare -n true 2>/dev/null || skip "no network namespace can be made here"
  exec unshare -n env MORVANE_FILTER_IN_NAMESPACE=1 "$0" "$@"
fi

ip link set lo up
probe_ok=1
iptables -w -N MORVANE-PROBE 2>/dev/null && iptables -w -A MORVANE-PROBE -p tcp -m conntrack --ctdir ORIGINAL \
  -m connbytes --connbytes 0:2 --connbytes-dir original --connbytes-mode packets \
  -j NFQUEUE --queue-num 1 --queue-bypass 2>/dev/null || probe_ok=0
iptables -w -F MORVANE-PROBE 2>/dev/null || true
iptables -w -X MORVANE-PROBE 2>/dev/null || true
[[ $probe_ok == 1 ]] || skip "the kernel has no netfilter queue (NFQUEUE) or connection tracking"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check <description> <expected: pass|reset> <command...>
  local what=$1 expected=$2; shift 2
  local out rc=0
  out=$("$@" 2>&1) || rc=$?
  local got=pass
  if [[ $rc -ne 0 ]]; then
    if grep -qiE "reset|errno=104" <<<"$out"; then got=reset; else got="failed ($rc): $(tail -1 <<<"$out")"; fi
  fi
  if [[ $got == "$expected" ]]; then echo "ok: $what: $got"
  else echo "FAIL: $what: expected $expected, got $got"; failures=$((failures + 1)); fi
}
# s_server answers one connection at a time, and a closed flow leaves it waiting for the opening that never
# came: flows expected to be closed go to port 8444, those expected to pass to port 8443.
port() { [[ $expected == reset ]] && echo 8444 || echo 8443; }
tls() { curl -sS -k --max-time 5 --resolve "$1:$(port):$2" "https://$1:$(port)/" -o /dev/null; }
http() { curl -sS --max-time 5 --resolve "$1:8080:$2" "http://$1:8080/" -o /dev/null; }
sclient() { openssl s_client -connect "$2:$(port)" -servername "$1" </dev/null; }

# Servers: TLS with two names, plain HTTP, on both loopback addresses.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=free.example -keyout "$work/k1.pem" -out "$work/c1.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=adult.example -keyout "$work/k2.pem" -out "$work/c2.pem" 2>/dev/null
for address in 127.0.0.1:8443 '[::1]:8443' 127.0.0.1:8444 '[::1]:8444'; do
  openssl s_server -quiet -www -accept "$address" -cert "$work/c1.pem" -key "$work/k1.pem" \
    -servername adult.example -cert2 "$work/c2.pem" -key2 "$work/k2.pem" >/dev/null 2>&1 &
  pids+=($!)
done
python3 -m http.server --bind 127.0.0.1 8080 --directory "$work" >/dev/null 2>&1 & pids+=($!)
python3 -m http.server --bind ::1 8080 --directory "$work" >/dev/null 2>&1 & pids+=($!)

# The user's home as the application leaves it: the payload in the group suite, the catalogue copy.
home="$work/home"
group="group.com.morvane.shared"
mkdir -p "$home/Preferences" "$home/Library/Group Containers/$group"
printf '# catalogue\n0.0.0.0 adult.example\nother-adult.example\n' >"$home/Library/Group Containers/$group/vesk-porn-domains.txt"
payload() {  # payload <sessionType> <domains as a JSON array> [catalogue]
  local body="{\"blockedDomains\":$2,\"sessionType\":\"$1\",\"updatedAt\":787000000.5${3:+,\"catalogFileName\":\"$3\"}}"
  local data; data=$(printf '%s' "$body" | base64 -w0)
  printf '{"blocked-domains": {"data": "%s"}}\n' "$data" >"$home/Preferences/.tmp.json"
  mv "$home/Preferences/.tmp.json" "$home/Preferences/$group.json"
}
rules_present() { iptables -w -S MORVANE-FILTER-0 >/dev/null 2>&1 && ip6tables -w -S MORVANE-FILTER-0 >/dev/null 2>&1; }
wait_rules() {  # wait_rules present|absent
  for _ in $(seq 100); do
    if [[ $1 == present ]] && rules_present; then return 0; fi
    if [[ $1 == absent ]] && ! rules_present; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: the packet rules are not $1"; failures=$((failures + 1))
}
payload vesk-porn '["https://WWW.Personal.example/path", "not a domain"]' vesk-porn-domains.txt

for _ in $(seq 50); do
  curl -s -k --max-time 1 https://127.0.0.1:8443/ -o /dev/null && curl -s --max-time 1 http://[::1]:8080/ -o /dev/null && break
  sleep 0.1
done

"$filter" --uid 0 --morvane-home "$home" --queue 4242 2>"$work/filter.log" & filter_pid=$!
pids+=($filter_pid)
wait_rules present

for address in 127.0.0.1 '[::1]'; do
  check "TLS name of a catalogue host on $address" reset tls adult.example "$address"
  check "TLS name of a catalogue subdomain on $address" reset tls www.adult.example "$address"
  check "TLS name of a personal domain on $address" reset tls personal.example "$address"
  check "Host header of a catalogue host on $address" reset http other-adult.example "$address"
  check "Host header of a personal domain on $address" reset http personal.example "$address"
  check "TLS name of a free host on $address" pass tls free.example "$address"
  check "Host header of a free host on $address" pass http free.example "$address"
done
check "openssl s_client naming a catalogue host" reset sclient adult.example 127.0.0.1
check "openssl s_client naming a free host" pass sclient free.example 127.0.0.1
quic=$(python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
try:
    s.connect(("127.0.0.1", 443)); s.send(b"q"); s.recv(10); print("answered")
except ConnectionRefusedError: print("refused")
except PermissionError: print("refused")
except OSError as e: print("error", e)
')
[[ $quic == refused ]] && echo "ok: QUIC refused" || { echo "FAIL: QUIC: $quic"; failures=$((failures + 1)); }

payload vesk-porn '["personal.example"' vesk-porn-domains.txt   # cut short
sleep 1
check "a damaged payload keeps the rules" reset tls adult.example 127.0.0.1
check "a damaged payload keeps the personal domains" reset http personal.example 127.0.0.1

payload focus '["free.example"]'
sleep 1
check "a focus payload closes its domains" reset tls free.example 127.0.0.1
check "a focus payload leaves the catalogue" pass tls adult.example 127.0.0.1

payload idle '[]'
wait_rules absent
check "idle passes a catalogue host" pass tls adult.example 127.0.0.1
check "idle passes a personal domain" pass http personal.example '[::1]'

payload vesk-porn '["personal.example"]' vesk-porn-domains.txt
wait_rules present
check "rules back after idle" reset tls adult.example 127.0.0.1

# Stopped, it takes its rules away and exits cleanly (under the sanitizers: no leak).
kill -TERM "$filter_pid"
stop_status=0
wait "$filter_pid" || stop_status=$?
[[ $stop_status == 0 ]] && echo "ok: stopped cleanly" || { echo "FAIL: stopped with status $stop_status"; failures=$((failures + 1)); }
wait_rules absent
check "with the program stopped a catalogue host passes" pass tls adult.example 127.0.0.1

"$filter" --uid 0 --morvane-home "$home" --queue 4242 2>>"$work/filter.log" & filter_pid=$!
pids+=($filter_pid)
wait_rules present
check "started again, it closes the catalogue host" reset tls adult.example '[::1]'
kill -KILL "$filter_pid"
wait "$filter_pid" 2>/dev/null || true
check "with the program killed a catalogue host passes" pass tls adult.example 127.0.0.1
check "with the program killed a personal domain passes" pass http personal.example '[::1]'

if [[ $failures -ne 0 ]]; then
  echo "--- morvane-filter's log"; cat "$work/filter.log"
  exit 1
fi
echo "all passed"
