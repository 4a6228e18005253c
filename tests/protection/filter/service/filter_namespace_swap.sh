# The part "swap" of filter_namespace_check.sh, sourced by it once its servers and helpers are up: a burst of
# connections while the user's catalogue copy is swapped in and out.

start_filter
wait_rules present

# A burst of connections naming a catalogue host while the user swaps catalogues in and out (one of about
# 330,000 domains, one too large to be read) and touches them: none of them is answered, and a free host
# still is.
container="$home/Library/Group Containers/$group"
python3 - "$work/medium.txt" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("0.0.0.0 adult.example\nother-adult.example\n")
    for i in range(330000):
        f.write(f"filler-{i:07d}.example\n")
PY
cp "$work/medium.txt" "$work/huge.txt"
truncate -s 150M "$work/huge.txt"
cp "$container/vesk-porn-domains.txt" "$work/small.txt"
cp "$work/medium.txt" "$container/vesk-porn-domains.txt"
wait_log "and 330002 catalogue domains" 1
( for _ in $(seq 12); do
    for f in huge medium; do
      cp "$work/$f.txt" "$container/.swap"; mv "$container/.swap" "$container/vesk-porn-domains.txt"
      sleep 0.4; touch "$container/vesk-porn-domains.txt"; sleep 0.4
    done
  done ) & swapper=$!
cat >"$work/flood.py" <<'PY'
import asyncio, resource, ssl, sys
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
total, waves, listed, free = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
async def request(host, tls):
    try:
        context = None
        if tls:
            context = ssl.create_default_context()
            context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
        r, w = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", 8453 if tls else 8090, ssl=context,
                                                              server_hostname=host if tls else None), 15)
        w.write(b"GET / HTTP/1.1\r\nHost: " + host.encode() + b"\r\nConnection: close\r\n\r\n")
        await w.drain()
        line = await asyncio.wait_for(r.readline(), 15)
        w.close()
        return line.startswith(b"HTTP/1.1 200")
    except Exception:
        return False
async def main():
    listedTasks, freeTasks = [], []
    for wave in range(waves):
        listedTasks += [asyncio.create_task(request(listed, i % 2 == 1)) for i in range(total // waves)]
        freeTasks.append(asyncio.create_task(request(free, wave % 2 == 1)))
        await asyncio.sleep(0.5)
    answered = sum(await asyncio.gather(*listedTasks))
    freeAnswered = sum(await asyncio.gather(*freeTasks))
    print(f"{answered} {len(listedTasks)} {freeAnswered} {len(freeTasks)}")
asyncio.run(main())
PY
read -r answered tried free_answered free_tried < <(python3 "$work/flood.py" 1500 12 other-adult.example free.example)
kill "$swapper" 2>/dev/null || true
wait "$swapper" 2>/dev/null || true
[[ $answered == 0 ]] && echo "ok: a burst of $tried connections to a catalogue host while catalogues are swapped: none answered" ||
  { echo "FAIL: a burst of $tried connections to a catalogue host while catalogues are swapped: $answered answered"; failures=$((failures + 1)); }
[[ $free_answered -gt 0 ]] && echo "ok: meanwhile $free_answered of $free_tried connections to a free host were answered" ||
  { echo "FAIL: meanwhile no connection to a free host was answered"; failures=$((failures + 1)); }
grep -q "the catalogue is too large" "$work/filter.log" && echo "ok: the catalogue too large to be read was refused" ||
  { echo "FAIL: the catalogue too large to be read was not refused"; failures=$((failures + 1)); }
small_rules=$(grep -c "and 2 catalogue domains" "$work/filter.log" || true)
cp "$work/small.txt" "$container/vesk-porn-domains.txt"
wait_log "and 2 catalogue domains" $((small_rules + 1))

finish
