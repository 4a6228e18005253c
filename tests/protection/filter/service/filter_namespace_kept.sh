# The part "kept" of filter_namespace_check.sh, sourced by it once its servers and helpers are up: what a
# connection keeps across the filter's life. A connection that still carries the generation the rules take
# next, and the data a closed socket's kernel still sends.

# How many times the journal says the text; waits on it polled finely.
wait_said() {  # wait_said <text> <count>
  for _ in $(seq $((deadline * 50))); do
    (( $(said "$1") >= $2 )) && return 0
    sleep 0.02
  done
  echo "FAIL: the filter never said \"$1\" ($2)"; failures=$((failures + 1))
  finish
}
generation() { grep -oE 'packet rules installed \(queue [0-9]+, generation [0-9]+' "$work/filter.log" | tail -1 | grep -oE '[0-9]+$'; }

# A connection let through under a focus payload and kept open (TLS kept alive) while the rules come round to
# the generation it was let through under: a user switching the payload off and on 255 times, or, as here,
# a filter started again over the chain a run left when its rules stood one generation before. The
# commitment handed over then takes that very generation, and still the connection is judged again at its
# next request, not waved on.
payload focus '["free.example"]'
start_filter
wait_said "packet rules installed" 1
python3 "$work/before.py" other-adult.example "$work/commitment-in" >"$work/kept" 2>&1 & kept=$!; pids+=($kept)
wait_first "$work/kept"
kept_generation=$(generation)
stop_filter TERM
before_kept=$(( (kept_generation + 253) % 255 + 1 ))
iptables -w -F MORVANE-FILTER-0
iptables -w -A MORVANE-FILTER-0 -m connmark --mark "$(printf '0x%x/0x%x' $((0x10000000 | before_kept << 20)) 0x3ff00000)" -j RETURN
payload vesk-porn '["personal.example"]' vesk-porn-domains.txt "$(unlock_in 3600)"
start_filter
wait_said "packet rules installed" 2
[[ $(generation) == "$kept_generation" ]] && echo "ok: the commitment's rules take generation $kept_generation again" ||
  { echo "FAIL: the commitment's rules took generation $(generation), not $kept_generation"; failures=$((failures + 1)); }
wait_said "1 connections still carried generation $kept_generation" 1
touch "$work/commitment-in"
wait "$kept" || true
got=$(tr '\n' ' ' <"$work/kept")
[[ $got == "first pass reset " ]] && echo "ok: a connection that carried the generation taken is reset at its next request" ||
  { echo "FAIL: a connection that carried the generation taken: expected \"first pass reset\", got \"$got\""; failures=$((failures + 1)); }

# A request sent while the filter is stopped (the rules stay for the commitment it holds, the queue drops
# what it is given) on a connection it judged open, the socket then closed: its kernel sends the request
# again with no owner, and whatever is sent never reaches the server unjudged. Started again, the filter
# resets it.
cat >"$work/closed.py" <<'PY'
import os, socket, sys, time
flag = sys.argv[1]
s = socket.create_connection(("127.0.0.1", 8092), timeout=20)
print("connected", flush=True)
end = time.time() + 240
while not os.path.exists(flag) and time.time() < end:
    time.sleep(0.05)
s.sendall(b"GET / HTTP/1.1\r\nHost: other-adult.example\r\n\r\n")
s.close()
print("closed", flush=True)
PY
sent_again() { ss -tinH '( dport = :8092 )' | grep -oE 'retrans:[0-9]+/[0-9]+' | head -1 | cut -d/ -f2; }
python3 "$work/closed.py" "$work/send-now" >"$work/closed" 2>&1 & closer=$!
for _ in $(seq $((deadline * 10))); do grep -q connected "$work/closed" && break; sleep 0.1; done
stop_filter TERM
touch "$work/send-now"
wait "$closer" || true
for _ in $(seq $((deadline * 10))); do (( $(sent_again || echo 0) >= 3 )) && break; sleep 0.1; done
echo "the closed socket sent its request again $(sent_again) times"
[[ ! -s $work/heard ]] && echo "ok: while the filter is stopped a closed socket's request does not reach the server" ||
  { echo "FAIL: a closed socket's request reached the server: $(cat "$work/heard")"; failures=$((failures + 1)); }
started=$(said "enforces the commitment it keeps")
start_filter
wait_said "enforces the commitment it keeps" $((started + 1))
for _ in $(seq $((deadline * 10))); do [[ -z $(ss -tnH '( dport = :8092 )') ]] && break; sleep 0.1; done
[[ -z $(ss -tnH '( dport = :8092 )') && ! -s $work/heard ]] && echo "ok: started again, the filter resets the closed socket's connection" ||
  { echo "FAIL: the closed socket: $(ss -tnH '( dport = :8092 )'), heard: $(cat "$work/heard")"; failures=$((failures + 1)); }
stop_filter TERM
finish
