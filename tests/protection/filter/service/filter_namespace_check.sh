#!/usr/bin/env bash
# The content filter end to end, in a network namespace of its own: TLS servers (openssl s_server, two names)
# and HTTP servers on 127.0.0.1 and ::1, morvane-filter on a temporary home with a payload and a small
# catalogue (its own state and runtime folders in the same temporary folder, so that runs side by side never
# meet), and curl, openssl s_client and a small Python client sending tiny segments as the user's browsers.
#   filter_namespace_check.sh <morvane-filter> [main|swap|commit|grown|kept|subids]
# The parts, each in a namespace of its own and each bounded on its own: main, what a filter judges; swap, a
# burst of connections while catalogues are swapped; commit, a commitment held and let go; grown, a record
# grown past what is read back; kept, a kept
# connection that carries the generation the rules take next and data a closed socket still sends; subids,
# clients under the user's subordinate ids. Exits 77 (skipped) without root, a network namespace, the tools or the kernel's
# netfilter queue.
set -euo pipefail
filter=$(realpath "$1")
part=${2:-main}
skip() { echo "skipped: $*"; exit 77; }
# How long a wait for the filter or a server may last before what it waits for counts as never coming: a
# bound for a loaded machine, not the time anything takes (the tests' peer deadline, tests/fakes).
deadline=240

if [[ -z ${MORVANE_FILTER_IN_NAMESPACE:-} ]]; then
  [[ $(id -u) -eq 0 ]] || skip "needs root (the packet rules and the netfilter queue)"
  for tool in unshare ip openssl curl python3 iptables ip6tables ss; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  unshare -n -m true 2>/dev/null || skip "no network and mount namespace can be made here"
  # A mount namespace too, where a part can put files of its own in place of the system's.
  exec unshare -n -m env MORVANE_FILTER_IN_NAMESPACE=1 "$0" "$@"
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
    if grep -qiE "reset|errno=104" <<<"$out"; then got=reset
    elif [[ $rc == 28 ]]; then got=waits  # curl's time limit: no answer, the packets held back
    else got="failed ($rc): $(tail -1 <<<"$out")"; fi
  fi
  if [[ $got == "$expected" ]]; then echo "ok: $what: $got"
  else echo "FAIL: $what: expected $expected, got $got"; failures=$((failures + 1)); fi
}
# s_server answers one connection at a time, and a closed flow leaves it waiting for the opening that never
# came: flows expected to be closed go to port 8444, those expected to pass to port 8443.
port() { [[ $expected == reset ]] && echo 8444 || echo 8443; }
tls() { curl -sS -k --max-time 60 --resolve "$1:$(port):$2" "https://$1:$(port)/" -o /dev/null; }
http() { curl -sS --max-time 60 --resolve "$1:8080:$2" "http://$1:8080/" -o /dev/null; }
sclient() { openssl s_client -connect "$2:$(port)" -servername "$1" </dev/null; }
# A connection that finds nobody answering the filter's queue waits: tried for 3 s on the concurrent server.
briefly() { curl -sS -k --max-time 3 --resolve "$1:8453:$2" "https://$1:8453/" -o /dev/null; }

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
# Servers for many connections at once: every request answered "200", plain on 8090 and TLS on 8453, and on
# 8091 (plain) and 8454 (TLS) every request of a connection kept alive; on 8092 (plain) every Host a request
# names is written down in $work/heard.
cat >"$work/serve.py" <<'PY'
import asyncio, resource, ssl, sys
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
async def serve(reader, writer, heard=None):
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 60)
        if heard:
            with open(heard, "ab") as f:
                f.write(b"".join(line + b"\n" for line in head.split(b"\r\n") if line.lower().startswith(b"host:")))
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        await writer.drain()
    except Exception:
        pass
    finally:
        writer.close()
async def keep(reader, writer):
    try:
        while True:
            # Kept as long as any part of the test may keep a connection waiting.
            await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 3600)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            await writer.drain()
    except Exception:
        pass
    finally:
        writer.close()
async def main():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[1], sys.argv[2])
    await asyncio.start_server(serve, "127.0.0.1", 8090, backlog=4096)
    await asyncio.start_server(lambda r, w: serve(r, w, sys.argv[3]), "127.0.0.1", 8092)
    await asyncio.start_server(serve, "127.0.0.1", 8453, ssl=tls, backlog=4096)
    await asyncio.start_server(keep, "127.0.0.1", 8091, backlog=4096)
    await asyncio.start_server(keep, "127.0.0.1", 8454, ssl=tls, backlog=4096)
    await asyncio.Event().wait()
asyncio.run(main())
PY
touch "$work/heard"
python3 "$work/serve.py" "$work/c2.pem" "$work/k2.pem" "$work/heard" >/dev/null 2>&1 & pids+=($!)

# The user's home as the application leaves it: the payload in the group suite, the catalogue copy.
home="$work/home"
group="group.com.morvane.shared"
mkdir -p "$home/Preferences" "$home/Library/Group Containers/$group"
printf '# catalogue\n0.0.0.0 adult.example\nother-adult.example\n' >"$home/Library/Group Containers/$group/vesk-porn-domains.txt"
payload() {  # payload <sessionType> <domains as a JSON array> [catalogue] [unlock date, seconds since 2001]
  local body="{\"blockedDomains\":$2,\"sessionType\":\"$1\",\"updatedAt\":787000000.5${3:+,\"catalogFileName\":\"$3\"}${4:+,\"unlockDate\":$4}}"
  local data; data=$(printf '%s' "$body" | base64 -w0)
  printf '{"blocked-domains": {"data": "%s"}}\n' "$data" >"$home/Preferences/.tmp.json"
  mv "$home/Preferences/.tmp.json" "$home/Preferences/$group.json"
}
wait_log() {  # wait_log <text> <count>: until the filter's journal holds the text that many times
  for _ in $(seq $((deadline * 10))); do
    (( $(grep -cF -- "$1" "$work/filter.log" || true) >= $2 )) && return 0
    sleep 0.1
  done
  echo "FAIL: the filter never said \"$1\" ($2)"; failures=$((failures + 1))
}
# The user's packets go through the filter's chain (taken out, the chain stays behind, unused).
jump=(OUTPUT -m owner --uid-owner 0 -j MORVANE-FILTER-0)
rules_present() { iptables -w -C "${jump[@]}" 2>/dev/null && ip6tables -w -C "${jump[@]}" 2>/dev/null; }
said() { grep -cF -- "$1" "$work/filter.log" || true; }  # how often the filter's journal holds the text
wait_rules() {  # wait_rules present|absent: until the packet rules are there, or gone
  for _ in $(seq $((deadline * 10))); do
    if [[ $1 == present ]] && rules_present; then return 0; fi
    if [[ $1 == absent ]] && ! rules_present; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: the packet rules are not $1"; failures=$((failures + 1))
}
payload vesk-porn '["https://WWW.Personal.example/path", "not a domain"]' vesk-porn-domains.txt

for _ in $(seq $((deadline * 10))); do
  curl -s -k --max-time 1 https://127.0.0.1:8443/ -o /dev/null && curl -s --max-time 1 http://[::1]:8080/ -o /dev/null && break
  sleep 0.1
done

# A client that asks a host over a TLS connection kept alive, then again once the flag file is there.
cat >"$work/before.py" <<'PY'
import os, socket, ssl, sys, time
host, flag = sys.argv[1], sys.argv[2]
context = ssl.create_default_context()
context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
def ask(s):
    s.sendall(b"GET / HTTP/1.1\r\nHost: " + host.encode() + b"\r\n\r\n")
    line = s.recv(64).split(b"\r\n")[0].decode()
    # The server keeps the connection for the test's length: an end without an answer is the reset, which
    # Python's TLS layer reads as the connection's end.
    return "pass" if line.startswith("HTTP/1.1 200") else "failed: " + line if line else "reset"
s = context.wrap_socket(socket.create_connection(("127.0.0.1", 8454), timeout=20), server_hostname=host)
print("first " + ask(s), flush=True)
end = time.time() + 3600
while not os.path.exists(flag) and time.time() < end:
    time.sleep(0.05)
try:
    print(ask(s))
except (ConnectionResetError, BrokenPipeError, ssl.SSLEOFError):
    print("reset")
except Exception as e:
    print("failed: " + repr(e))
PY
wait_first() {  # wait_first <output file>: until the client's first request was answered
  for _ in $(seq $((deadline * 10))); do grep -q '^first' "$1" 2>/dev/null && return 0; sleep 0.1; done
}
unlock_in() { python3 -c 'import sys, time; print(time.time() - 978307200 + float(sys.argv[1]))' "$1"; }
notice_says() { grep -qF -- "$1" "$work/run/commitment.json" 2>/dev/null; }
start_filter() {  # start_filter [state folder]
  "$filter" --uid 0 --morvane-home "$home" --queue 4242 --state-dir "${1:-$work/state}" --runtime-dir "$work/run" \
    --catalogue "$work/installed.txt" 2>>"$work/filter.log" &
  filter_pid=$!
  pids+=($filter_pid)
}
stop_filter() {  # stop_filter TERM|KILL: and wait for it to end
  kill -"$1" "$filter_pid"
  stop_status=0
  wait "$filter_pid" 2>/dev/null || stop_status=$?
}
# Ends the commitment a stopped filter keeps in <state folder>: its record is given an unlock date a moment
# away (as only root can), and the filter started again on it is awaited until it lets it go at that date.
# Commitments are handed over for an hour, so that no check of one held depends on how fast the machine is.
end_commitment() {  # end_commitment <state folder>
  stop_filter TERM
  python3 - "$1/commitment.json" "$(unlock_in 2)" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    record = json.load(f)
record["unlockDate"] = float(sys.argv[2])
with open(sys.argv[1] + ".new", "w") as f:
    json.dump(record, f)
PY
  mv "$1/commitment.json.new" "$1/commitment.json"
  start_filter "$1"
  wait_rules absent
}
finish() {
  if [[ $failures -ne 0 ]]; then
    echo "--- morvane-filter's log"; cat "$work/filter.log"
    exit 1
  fi
  echo "all passed"
  exit 0
}
# A request sent one to three bytes per segment (TCP_NODELAY), or with its head padded.
tiny() {  # tiny <host> <address> [padding bytes]
  python3 - "$1" "$2" "${3:-0}" <<'PY'
import socket, sys, time
host, address, padding = sys.argv[1], sys.argv[2].strip("[]"), int(sys.argv[3])
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s.settimeout(5)
request = (b"GET / HTTP/1.1\r\n" + (b"X-Padding: " + b"a" * padding + b"\r\n" if padding else b"") +
           b"Host: " + host.encode() + b"\r\nConnection: close\r\n\r\n")
try:
    s.connect((address, 8080))
    at, size, segments = 0, 1, 0
    while at < len(request):
        piece = request[at:at + (size if not padding else 1400)]
        s.send(piece)
        at, size, segments = at + len(piece), size % 3 + 1, segments + 1
        time.sleep(0.003)
    answer = s.recv(64)
    status = answer.split(b"\r\n")[0].decode() or "closed"
    print(f"{segments} segments: {status}")
    sys.exit(0 if answer.startswith(b"HTTP/1.") else 1)
except (ConnectionResetError, BrokenPipeError):
    print("reset")
    sys.exit(1)
PY
}
[[ $part =~ ^(main|swap|commit|grown|kept|subids)$ ]] || { echo "no part $part"; exit 2; }
[[ $part == main ]] || source "$(dirname "$0")/filter_namespace_$part.sh"

start_filter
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

kept=$(said "kept the last good rules")
payload vesk-porn '["personal.example"' vesk-porn-domains.txt   # cut short
wait_log "kept the last good rules" $((kept + 1))
check "a damaged payload keeps the rules" reset tls adult.example 127.0.0.1
check "a damaged payload keeps the personal domains" reset http personal.example 127.0.0.1

payload focus '["free.example"]'
wait_log 'rules now "focus" with 1 domains' 1
check "a focus payload closes its domains" reset tls free.example 127.0.0.1
check "a focus payload leaves the catalogue" pass tls adult.example 127.0.0.1

payload idle '[]'
wait_rules absent
check "idle passes a catalogue host" pass tls adult.example 127.0.0.1
check "idle passes a personal domain" pass http personal.example '[::1]'

# Connections open when a commitment's rules go in: one opened while nothing was enforced and one let through
# under a focus payload are reset once, at their next request (TLS kept alive, its name read long ago); the
# connections the client opens next are judged from their SYN.
python3 "$work/before.py" other-adult.example "$work/commitment-in" >"$work/before-idle" 2>&1 & before_idle=$!
python3 "$work/before.py" free.example "$work/commitment-in" >"$work/before-idle-free" 2>&1 & before_free=$!
wait_first "$work/before-idle"
wait_first "$work/before-idle-free"
payload focus '["free.example"]'
wait_log 'rules now "focus" with 1 domains' 2
wait_rules present
python3 "$work/before.py" other-adult.example "$work/commitment-in" >"$work/before-focus" 2>&1 & before_focus=$!
wait_first "$work/before-focus"
installed_count=$(said "packet rules installed")
payload vesk-porn '["personal.example"]' vesk-porn-domains.txt
wait_log "packet rules installed" $((installed_count + 1))
touch "$work/commitment-in"
wait "$before_idle" "$before_free" "$before_focus" || true
for f in before-idle before-idle-free before-focus; do
  got=$(cat "$work/$f" | tr '\n' ' ')
  [[ $got == "first pass reset " ]] && echo "ok: $f: a connection open when the commitment's rules went in is reset: $got" ||
    { echo "FAIL: $f: expected \"first pass reset\", got \"$got\""; failures=$((failures + 1)); }
done
check "rules back after idle" reset tls adult.example 127.0.0.1
check "the next connection to a free host is judged, and passes" pass tls free.example 127.0.0.1

# Tiny segments: a request sent one to three bytes per segment (TCP_NODELAY), so that its Host line comes long
# after the first packets of the connection, is still read to that line; so is one whose head is padded past
# what the reader looks at, which is closed for hiding its name.
check "tiny segments naming a catalogue host" reset tiny other-adult.example 127.0.0.1
check "tiny segments naming a personal domain on ::1" reset tiny personal.example '[::1]'
check "tiny segments naming a free host" pass tiny free.example 127.0.0.1
check "a request head padded past what is read" reset tiny other-adult.example 127.0.0.1 9000

# Empty packets before the first byte: a connection kept alive (a keepalive each second) for 14 s, well past
# its first dozen packets, is judged by the request it then sends, over HTTP and TLS.
cat >"$work/keepalive.py" <<'PY'
import socket, ssl, sys, time
host, tls, wait = sys.argv[1], sys.argv[2] == "tls", float(sys.argv[3])
s = socket.create_connection(("127.0.0.1", 8453 if tls else 8090), timeout=20)
s.setsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE, 1)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE, 1)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL, 1)
time.sleep(wait)
try:
    if tls:
        context = ssl.create_default_context()
        context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
        s = context.wrap_socket(s, server_hostname=host)
    s.sendall(b"GET / HTTP/1.1\r\nHost: " + host.encode() + b"\r\nConnection: close\r\n\r\n")
    line = s.recv(64).split(b"\r\n")[0].decode()
    print(line or "closed")
    sys.exit(0 if line.startswith("HTTP/1.1 200") else 1)
except (ConnectionResetError, BrokenPipeError):
    print("reset")
    sys.exit(1)
except (ssl.SSLError, OSError) as e:
    print("reset" if "reset" in str(e).lower() else "failed: " + str(e))
    sys.exit(1)
PY
keepalives=()
for kind in http tls; do
  for host in other-adult.example free.example; do
    python3 "$work/keepalive.py" "$host" "$kind" 14 >"$work/keepalive-$kind-$host" 2>&1 & keepalives+=($!)
  done
done
for p in "${keepalives[@]}"; do wait "$p" || true; done
for kind in http tls; do
  for host in other-adult.example free.example; do
    got=$(tail -1 "$work/keepalive-$kind-$host")
    want=$([[ $host == free.example ]] && echo "HTTP/1.1 200 OK" || echo reset)
    [[ $got == "$want" ]] && echo "ok: $kind to $host after 14 s of keepalives: $got" ||
      { echo "FAIL: $kind to $host after 14 s of keepalives: expected $want, got $got"; failures=$((failures + 1)); }
  done
done

# Openings a server reads otherwise than a plain reading would: a ClientHello whose record header carries
# another version (the server does not check it), an urgent byte before the opening or inside its name (the
# server's stack drops it), and a second request on a connection kept alive. The free host is reached with
# the changed version; an urgent byte closes even the free host while a rule is active.
cat >"$work/tricks.py" <<'PY'
import socket, ssl, sys, time
def request(name):
    return b"GET / HTTP/1.1\r\nHost: " + name.encode() + b"\r\n\r\n"
def status(read):
    line = read().split(b"\r\n")[0].decode() or "closed"
    return "pass" if line.startswith("HTTP/1.1 200") else "failed: " + line
def version(host, hexa):  # a ClientHello whose record header carries the given version bytes
    s = socket.create_connection(("127.0.0.1", 8453), timeout=5)
    context = ssl.create_default_context()
    context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname=host)
    first = [True]
    def flush():
        data = outgoing.read()
        if data and first[0]:
            data, first[0] = data[:1] + bytes.fromhex(hexa) + data[3:], False
        if data:
            s.sendall(data)
    def pump(step):
        while True:
            try:
                result = step()
                flush()
                return result
            except ssl.SSLWantReadError:
                flush()
                data = s.recv(65536)
                if not data:
                    raise ConnectionResetError("closed")
                incoming.write(data)
    pump(tls.do_handshake)
    pump(lambda: tls.write(request(host)))
    return status(lambda: pump(lambda: tls.read(64)))
def plain(port):
    return socket.create_connection(("127.0.0.1", port), timeout=5)
def oob_before(host):  # an urgent byte, then the request
    s = plain(8090)
    s.send(b"!", socket.MSG_OOB)
    s.sendall(request(host))
    return status(lambda: s.recv(64))
def oob_inside(host):  # the request with an urgent byte inside the host name
    s, text = plain(8090), request(host)
    s.sendall(text[:25])
    s.send(b"!", socket.MSG_OOB)
    s.sendall(text[25:])
    return status(lambda: s.recv(64))
def second(first, then):  # two requests on one connection kept alive, the second a while after the first
    s = plain(8091)
    s.sendall(request(first))
    if status(lambda: s.recv(64)) != "pass":
        return "the first request failed"
    time.sleep(0.5)
    s.sendall(request(then))
    return status(lambda: s.recv(64))
for line in sys.stdin:
    expected, what, *args = line.split()
    try:
        got = {"version": version, "oob-before": oob_before, "oob-inside": oob_inside, "second": second}[what](*args)
    except (ConnectionResetError, BrokenPipeError, ssl.SSLEOFError):
        got = "reset"
    except Exception as e:
        got = "failed: " + repr(e)
    verdict = "ok" if got == expected else "FAIL"
    print(f"{verdict}: {what} {' '.join(args)}: {got}" + ("" if got == expected else f" (expected {expected})"), flush=True)
PY
python3 "$work/tricks.py" >"$work/tricks.out" <<'CASES'
reset version other-adult.example 0305
reset version personal.example 0305
pass version free.example 0305
reset version other-adult.example 03ff
reset version personal.example 03ff
pass version free.example 03ff
reset version other-adult.example 0000
reset oob-before other-adult.example
reset oob-before free.example
reset oob-inside other-adult.example
reset second free.example other-adult.example
reset second free.example personal.example
pass second free.example free.example
CASES
cat "$work/tricks.out"
failures=$((failures + $(grep -c '^FAIL' "$work/tricks.out" || true)))

finish
