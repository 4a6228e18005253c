# The part "grown" of filter_namespace_check.sh, sourced by it once its servers and helpers are up, apart
# from "commit" as its record is slow to read under the sanitizers.

# A commitment handed over as the user's files hand it, its record and catalogue copy written, then the
# filter stopped.
payload vesk-porn '["personal.example"]' vesk-porn-domains.txt "$(unlock_in 3600)"
start_filter
for _ in $(seq $((deadline * 10))); do
  [[ -e $work/run/commitment.json && -e $work/state/commitment.json && -e $work/state/catalogue.txt ]] && break
  sleep 0.1
done
stop_filter TERM

# A record grown past what the filter reads back (8 MiB; an earlier version let personal domains pile up). Started again on it with an "idle" payload, the
# filter still holds the commitment until its date, with what fits, and writes the record again within the
# bound; a payload that adds more is refused what does not fit.
python3 - "$work/state/commitment.json" "$(unlock_in 3600)" <<'PY'
import json, sys
domains = ["personal.example"] + [f"zz-filler-{i:07d}.{'x' * 60}.{'y' * 60}.example" for i in range(60000)]
with open(sys.argv[1], "w") as f:
    json.dump({"domains": domains, "unlockDate": float(sys.argv[2])}, f, separators=(",", ":"))
PY
grown_size=$(stat -c %s "$work/state/commitment.json")
payload idle '[]'
start_filter
wait_log 'holds more personal domains than it reads back' 1
wait_rules present
check "a record grown to $grown_size bytes, started again: the catalogue stays closed" reset tls adult.example 127.0.0.1
check "a record grown to $grown_size bytes, started again: the personal domain stays closed" reset http personal.example 127.0.0.1
record_size=$(stat -c %s "$work/state/commitment.json")
(( record_size <= 8388608 )) && echo "ok: the record is written again within the bound ($record_size bytes)" ||
  { echo "FAIL: the record is $record_size bytes"; failures=$((failures + 1)); }
long_domain="a-$(printf 'p%.0s' {1..60}).$(printf 'q%.0s' {1..60}).$(printf 'r%.0s' {1..60}).more-personal.example"
payload vesk-porn "[\"$long_domain\"]" vesk-porn-domains.txt "$(unlock_in 3700)"
wait_log 'of the personal domains handed over are not kept' 1
check "the payload refused, the catalogue stays closed" reset tls adult.example '[::1]'
grep -q "is damaged; it is ignored" "$work/filter.log" && { echo "FAIL: a kept record was ignored"; failures=$((failures + 1)); } ||
  echo "ok: no kept record was ignored"
stop_filter TERM
[[ $stop_status == 0 ]] && echo "ok: stopped cleanly with the large record" ||
  { echo "FAIL: stopped with status $stop_status"; failures=$((failures + 1)); }

finish
