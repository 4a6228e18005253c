#!/usr/bin/env bash
# New connections per second through morvane-filter's netfilter queue, in a network namespace of its own:
# a client opens connections one after another to a local server on 127.0.0.1, sends a real ClientHello
# (an allowed name) and waits for one byte of answer; first with no filter, then with morvane-filter running
# the adult rule over the shared list of about 61,000 catalogue domains. Prints the connections per second and
# the 50th and 99th percentiles of a connection's time in both runs, and what the filter adds.
# Goal: the filter adds at most 1 ms at the 99th percentile. Needs root, unshare, python3 and iptables.
# MORVANE_SHARED_DATA_DIR names the shared data folder when it is not beside the checkout.
#   bench/filter/filter_connections_bench.sh <morvane-filter> [connections, default 3000]
set -euo pipefail
filter=$(realpath "$1")
count=${2:-3000}
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${MORVANE_FILTER_IN_NAMESPACE:-} ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "needs root"; exit 1; }
  exec unshare -n env MORVANE_FILTER_IN_NAMESPACE=1 "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT

cat >"$work/measure.py" <<'PY'
import socket, sys, threading, time
hello = open(sys.argv[1], "rb").read()
count, label = int(sys.argv[2]), sys.argv[3]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(512)
port = server.getsockname()[1]
def serve():
    while True:
        c, _ = server.accept()
        c.recv(65536)
        c.sendall(b"x")
        c.close()
threading.Thread(target=serve, daemon=True).start()
times = []
start = time.perf_counter()
for _ in range(count):
    t = time.perf_counter_ns()
    s = socket.create_connection(("127.0.0.1", port), timeout=2)
    s.sendall(hello)
    s.recv(1)
    s.close()
    times.append(time.perf_counter_ns() - t)
elapsed = time.perf_counter() - start
times.sort()
p = lambda q: times[min(len(times) - 1, int(q * len(times)))] / 1000
print(f"{label} {count / elapsed:.0f} {p(0.5):.0f} {p(0.99):.0f}")
PY
hello=$here/../../tests/protection/filter/fixtures/tls-curl-sni.bin

# The user's home with the adult rule and the shared list as its catalogue.
home=$work/home
group=group.com.morvane.shared
mkdir -p "$home/Preferences" "$home/Library/Group Containers/$group"
catalogue=${MORVANE_SHARED_DATA_DIR:-$here/../../../shared/data}/adult-hosts/pornography-hosts
[[ -r $catalogue ]] || { printf '0.0.0.0 adult.example\n' >"$work/small.txt"; catalogue=$work/small.txt; }
cp "$catalogue" "$home/Library/Group Containers/$group/vesk-porn-domains.txt"
body='{"blockedDomains":["personal.example"],"sessionType":"vesk-porn","updatedAt":1,"catalogFileName":"vesk-porn-domains.txt"}'
printf '{"blocked-domains": {"data": "%s"}}\n' "$(printf '%s' "$body" | base64 -w0)" >"$home/Preferences/$group.json"

python3 "$work/measure.py" "$hello" 200 warmup >/dev/null
baseline=$(python3 "$work/measure.py" "$hello" "$count" without)
"$filter" --uid 0 --morvane-home "$home" --queue 4243 2>"$work/filter.log" & pids+=($!)
for _ in $(seq 100); do iptables -w -S MORVANE-FILTER-0 >/dev/null 2>&1 && break; sleep 0.1; done
iptables -w -S MORVANE-FILTER-0 >/dev/null 2>&1 || { cat "$work/filter.log"; exit 1; }
python3 "$work/measure.py" "$hello" 200 warmup >/dev/null
filtered=$(python3 "$work/measure.py" "$hello" "$count" with)
queued=$(iptables -w -L MORVANE-FILTER-0 -v -x -n | awk '/NFQUEUE/ {n += $1} END {print n + 0}')

read -r _ rate0 p50_0 p99_0 <<<"$baseline"
read -r _ rate1 p50_1 p99_1 <<<"$filtered"
printf '%-16s %10s %10s %10s\n' "" "conn/s" "p50 µs" "p99 µs"
printf '%-16s %10s %10s %10s\n' "without filter" "$rate0" "$p50_0" "$p99_0" "with filter" "$rate1" "$p50_1" "$p99_1"
printf 'catalogue: %s lines\n' "$(wc -l <"$home/Library/Group Containers/$group/vesk-porn-domains.txt")"
printf 'added: p50 %d µs, p99 %d µs (goal: p99 at most 1000 µs); %s packets went through the queue\n' \
  $((p50_1 - p50_0)) $((p99_1 - p99_0)) "$queued"
