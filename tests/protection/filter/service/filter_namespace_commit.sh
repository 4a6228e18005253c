# The part "commit" of filter_namespace_check.sh, sourced by it once its servers and helpers are up: a
# commitment handed over, held through the user's files, restarts, kills and a boot, and let go at its date.

start_filter
wait_rules present
container="$home/Library/Group Containers/$group"

# A commitment handed over with its unlock date is held by the filter until then, whatever the payload turns
# into; past the date, "idle" lets it go (the filter wakes at that moment). Its catalogue copy is a folder at
# the hand-over: the commitment is kept with the catalogue read earlier, and the journal says so.
printf 'adult.example\n' >"$work/installed.txt"
mv "$container/vesk-porn-domains.txt" "$work/copy-aside.txt"
mkdir "$container/vesk-porn-domains.txt"
payload vesk-porn '["personal.example"]' vesk-porn-domains.txt "$(unlock_in 3600)"
wait_log "the catalogue is not a regular file: the commitment is kept with the catalogue read earlier (2 domains)" 1
for _ in $(seq $((deadline * 10))); do [[ -e $work/run/commitment.json ]] && break; sleep 0.1; done
payload idle '[]'
wait_log 'the payload is "idle"; the commitment stays enforced' 1
check "idle before the unlock date keeps the catalogue closed" reset tls adult.example 127.0.0.1
check "idle before the unlock date keeps the personal domains closed" reset http personal.example 127.0.0.1
end_commitment "$work/state"
check "idle past the unlock date lets it go" pass tls adult.example 127.0.0.1
[[ ! -e $work/state/commitment.json && ! -e $work/run/commitment.json ]] && echo "ok: the record and the notice are gone" ||
  { echo "FAIL: the record or the notice is left"; failures=$((failures + 1)); }

# A commitment whose record cannot be written (its folder cannot be made), handed over to a filter just
# started while the copy is a folder and no catalogue is installed: held in memory, every site closed, and
# the notice says both. A catalogue installed, it is kept with that one and sites are judged by name again;
# the folder made possible, the record is written. Stopped while it holds no commitment, the filter takes
# its rules away.
stop_filter TERM
rm "$work/installed.txt"
printf 'not a folder\n' >"$work/blocked"
start_filter "$work/blocked/state"
closing=$(said "closes every site until a catalogue can be read")
payload vesk-porn '["personal.example"]' vesk-porn-domains.txt "$(unlock_in 3600)"
wait_log "held in memory until this program stops" 1
wait_log "and no catalogue is installed with the filter: every site is to be closed until the copy can be read" 1
# Said only once the packet rules that close them are in.
wait_log "closes every site until a catalogue can be read" $((closing + 1))
last_two=$(grep -E "packet rules installed|closes every site until a catalogue" "$work/filter.log" | tail -2 |
             sed -E 's/.*(packet rules installed|closes every site).*/\1/' | paste -sd, -)
[[ $last_two == "packet rules installed,closes every site" ]] && echo "ok: every site is said closed once the rules are in" ||
  { echo "FAIL: closing said before the rules: $last_two"; failures=$((failures + 1)); }
check "without any catalogue a free host is closed" reset tls free.example 127.0.0.1
check "without any catalogue a catalogue host is closed" reset tls other-adult.example 127.0.0.1
notice_says '"catalogue":false' && notice_says '"written":false' && echo "ok: the notice says it holds no catalogue and no record on disk" ||
  { echo "FAIL: the notice: $(cat "$work/run/commitment.json" 2>&1)"; failures=$((failures + 1)); }
printf 'adult.example\n' >"$work/installed.txt"
kill -HUP "$filter_pid"
wait_log "the commitment is kept with the catalogue installed with the filter (1 domains)" 1
wait_log "judges sites by their names again" 1
check "with the installed catalogue a free host passes" pass tls free.example 127.0.0.1
check "with the installed catalogue its host is closed" reset tls adult.example 127.0.0.1
rmdir "$container/vesk-porn-domains.txt"
mv "$work/copy-aside.txt" "$container/vesk-porn-domains.txt"
payload idle '[]'
wait_log 'the payload is "idle"; the commitment stays enforced' 2
check "idle keeps a commitment held in memory" reset http personal.example 127.0.0.1
rm "$work/blocked"
kill -HUP "$filter_pid"
wait_log "the kept commitment is written to disk now" 1
[[ -e $work/blocked/state/commitment.json ]] && ! notice_says '"written"' && echo "ok: the record is written once it can be" ||
  { echo "FAIL: the record is not written"; failures=$((failures + 1)); }
end_commitment "$work/blocked/state"
payload vesk-porn '["personal.example"]' vesk-porn-domains.txt
wait_rules present
stop_filter TERM
rules_present && { echo "FAIL: stopped holding no commitment, its rules stay"; failures=$((failures + 1)); } ||
  echo "ok: stopped holding no commitment, it takes its rules away"
check "with the program stopped a catalogue host passes" pass tls adult.example 127.0.0.1
payload idle '[]'
start_filter

payload vesk-porn '["personal.example"]' vesk-porn-domains.txt "$(unlock_in 3600)"
# The notice comes first, the record and its catalogue copy after it: each is awaited.
for _ in $(seq $((deadline * 10))); do
  [[ -e $work/run/commitment.json && -e $work/state/commitment.json && -e $work/state/catalogue.txt ]] && break
  sleep 0.1
done
modes=$(stat -c %a:%U "$work/state" "$work/state/commitment.json" "$work/state/catalogue.txt" "$work/run/commitment.json" 2>&1 | tr '\n' ' ' || true)
[[ $modes == "700:root 600:root 600:root 644:root " ]] && echo "ok: the record is root's alone, the notice readable" ||
  { echo "FAIL: the record's modes: $modes"; failures=$((failures + 1)); }
rm "$home/Preferences/$group.json"
wait_log 'the payload is missing; the commitment stays enforced' 1
check "the payload removed keeps the catalogue closed" reset tls adult.example '[::1]'
check "the payload removed keeps the personal domains closed" reset http personal.example 127.0.0.1
rules_present && echo "ok: the packet rules stay" || { echo "FAIL: the packet rules went"; failures=$((failures + 1)); }
payload idle '[]'
wait_log 'the payload is "idle"; the commitment stays enforced' 3
check "an idle payload keeps the catalogue closed" reset tls adult.example 127.0.0.1
printf '{"vx_networkExtensionAppGroup": "group.elsewhere"}\n' >"$home/Preferences/com.morvane.app.json"
wait_log '(in the group group.elsewhere); the commitment stays enforced' 1
check "a payload in another group keeps the catalogue closed" reset tls adult.example 127.0.0.1
rm "$home/Preferences/com.morvane.app.json"

# Started again while the old run still stops, and without the user's catalogue copy: the new run waits for
# the queue the old one holds, the rules stay in place throughout, and no attempt on a catalogue host passes
# meanwhile (each waits or is reset).
mv "$container/vesk-porn-domains.txt" "$work/catalogue-aside.txt"
rm -f "$work/restart-done"
( passes=0 gaps=0
  for _ in $(seq $((deadline * 5))); do
    [[ -e $work/restart-done ]] && break
    briefly other-adult.example 127.0.0.1 2>/dev/null && passes=$((passes + 1))
    rules_present || gaps=$((gaps + 1))
    sleep 0.1
  done
  echo "$passes $gaps" ) >"$work/restart-watch" & watcher=$!
sleep 1
old_pid=$filter_pid
started=$(said "enforces the commitment it keeps")
files_read=$(said "rules now")
kill -TERM "$old_pid"
start_filter
wait "$old_pid" || true
wait_log "enforces the commitment it keeps" $((started + 1))
wait_log "rules now" $((files_read + 1))
touch "$work/restart-done"
wait "$watcher" || true
read -r passes gaps <"$work/restart-watch"
[[ $passes == 0 && $gaps == 0 ]] && echo "ok: through the restart the rules stayed and no catalogue host passed" ||
  { echo "FAIL: through the restart: $passes attempts passed, the rules were missing $gaps times"; failures=$((failures + 1)); }
check "started again without the user's files, it still holds the catalogue" reset tls adult.example 127.0.0.1
check "started again without the user's files, it still holds the personal domains" reset tiny personal.example 127.0.0.1
mv "$work/catalogue-aside.txt" "$container/vesk-porn-domains.txt"
payload vesk-porn '["personal.example"]' vesk-porn-domains.txt

# Stopped or killed while it holds the commitment, it leaves its rules: the user's connections wait (their
# packets find nobody on the queue) until it runs again, free hosts too; nothing passes.
stop_filter TERM
[[ $stop_status == 0 ]] && echo "ok: stopped cleanly" || { echo "FAIL: stopped with status $stop_status"; failures=$((failures + 1)); }
rules_present && echo "ok: stopped holding a commitment, its rules stay" || { echo "FAIL: stopped, its rules went"; failures=$((failures + 1)); }
check "with the program stopped a catalogue host waits" waits briefly other-adult.example 127.0.0.1
check "with the program stopped a free host waits" waits briefly free.example 127.0.0.1
start_filter
wait_log "enforces the commitment it keeps" $((started + 2))
check "started again, it closes the catalogue host" reset tls adult.example '[::1]'
stop_filter KILL
check "with the program killed a catalogue host waits" waits briefly other-adult.example 127.0.0.1

# A boot: no rules in the kernel, the record in place. The rules go in before anything is read, every site
# closed until the record is; then the record's own lists judge, before the user's files are read.
iptables -w -D "${jump[@]}"
ip6tables -w -D "${jump[@]}"
files_read=$(said "rules now")
start_filter
wait_log "rules now" $((files_read + 1))
order=$(grep -E "closes every site until the commitment it may keep is read|packet rules installed|enforces the commitment it keeps|rules now" \
          "$work/filter.log" | tail -4 | sed -E 's/.*(closes every site|packet rules installed|enforces the commitment|rules now).*/\1/' | paste -sd, -)
[[ $order == "packet rules installed,closes every site,enforces the commitment,rules now" ]] &&
  echo "ok: at a boot the rules go in, then the record judges, then the user's files" ||
  { echo "FAIL: at a boot: $order"; failures=$((failures + 1)); }
check "after a boot, the catalogue host is closed" reset tls adult.example 127.0.0.1
stop_filter TERM

finish
