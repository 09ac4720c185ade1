#!/usr/bin/env bash
# Whole-service measurement: capture-sim at RATE frames per second for SECONDS seconds into a
# tracer that stores every message, committing every COMMIT_ROWS rows (1: a commit per row;
# default 20000, group commit). Prints the frames sent, the rows stored, how long the tracer
# needed after the last frame to catch up, and its peak memory. A rate is sustained when no
# frame is lost and the catch-up stays within a few seconds; stored_per_s is the rows stored per
# second from the tracer's start to the last row.
# With OLD_ROWS > 0, that many rows of 40 days ago are put into each of IAM, ACM, ANM, REL and
# RLC first, and retention (RetentionDays=30) deletes them while the tracer stores: it starts after
# 1 s and runs every 5 s.
# With PROFILE=FILE, perf samples the tracer (every thread, call graphs) for 10 s from the 5th
# second of sending and writes its report by thread and function to FILE.
# SETTINGS="Key=Value Key=Value" adds settings to the tracer's (e.g. SETTINGS="CommitMs=1000").
#   bench/service/sustained_rate.sh RATE SECONDS [on|off] [COMMIT_ROWS] [OLD_ROWS]   (forced writes, default on)
set -euo pipefail
rate=${1:?rate}; seconds=${2:?seconds}; forced=${3:-on}; commit_rows=${4:-20000}; old_rows=${5:-0}
source "$(dirname "$0")/service_setup.sh" sustain
"$dist/tracer-schema" create "$work/t.fdb" --controller 000000000000 127.0.0.1 sim >/dev/null
[[ $forced == off ]] && gfix -write async -user SYSDBA "$work/t.fdb"
retention=""
if ((old_rows > 0)); then
  {
    echo "SET TERM ^ ;"
    for t in IAM ACM ANM REL RLC; do
      echo "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < $old_rows) DO BEGIN
        INSERT INTO TBMES_$t (\"CONTROLLERID\", \"LOCALTIME\", \"CIC\") VALUES (1, DATEADD(-40 DAY TO LOCALTIMESTAMP), MOD(:I, 4000));
        I = I + 1; END END^ COMMIT^"
    done
    echo "SET TERM ; ^"
  } | isql-fb -user SYSDBA -q "$work/t.fdb"
  retention="RetentionDays=30"
  export TRACER_RETENTION_DELAY_MS=1000 TRACER_RETENTION_INTERVAL_MS=5000
fi

count=$((rate * seconds))
"$dist/capture-sim" --listen 127.0.0.1:0 --rate "$rate" --count "$count" --seed 11 \
  --summary-json "$work/summary.json" > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do grep -q "listening on" "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")
printf '[Tracer1]\nDBFile=%s\nRemoteAddr=127.0.0.1\nRemotePort=%s\nActiveMessages=%s\nProtocol=0\nCommitRows=%s\n%s\n' \
  "$work/t.fdb" "$port" "$active" "$commit_rows" "$retention" > "$work/tracer.ini"
for setting in ${SETTINGS:-}; do printf '%s\n' "$setting" >> "$work/tracer.ini"; done
"$work/tracer" 1 &
tracer=$!
started=$(date +%s.%N)
if [[ -n "${PROFILE:-}" ]]; then
  (sleep 5; perf record -q -F 499 -g -p "$tracer" -o "$work/perf.data" -- sleep 10 >/dev/null 2>&1
   perf report -i "$work/perf.data" --no-children --sort comm,dso,sym --percent-limit 0.7 --stdio \
     -g none 2>/dev/null | grep -v '^#' | grep -v '^$' > "$PROFILE") &
  profiler=$!
fi
wait "$sim"
sent_at=$SECONDS
send_seconds=$(python3 -c "import time; print(round(time.time() - $started, 1))")

rows() {
  local sql="SET HEADING OFF; SELECT 0"
  for t in ${active//,/ }; do sql="$sql + (SELECT COUNT(*) FROM TBMES_$t WHERE \"LOCALTIME\" > DATEADD(-1 DAY TO LOCALTIMESTAMP))"; done
  echo "$sql FROM RDB\$DATABASE;" | isql-fb -user SYSDBA -q "$work/t.fdb" | awk 'NF {print $1}'
}
expected=$(python3 -c "import json,sys; d=json.load(open('$work/summary.json')); print(sum(v for k,v in d.items() if k in '$active'.split(',')))")
while (( $(rows) < expected && SECONDS - sent_at < 600 )); do sleep 1; done
catch_up=$((SECONDS - sent_at))
stored_per_s=$(python3 -c "import time; print(round($expected / (time.time() - $started)))")
peak=$(awk '/VmHWM/ {print $2, $3}' /proc/$tracer/status)
[[ -n "${profiler:-}" ]] && wait "$profiler"
kill -TERM "$tracer"; wait "$tracer" || true
old_left() {
  local sql="SET HEADING OFF; SELECT 0"
  for t in IAM ACM ANM REL RLC; do sql="$sql + (SELECT COUNT(*) FROM TBMES_$t WHERE \"LOCALTIME\" < DATEADD(-30 DAY TO LOCALTIMESTAMP))"; done
  echo "$sql FROM RDB\$DATABASE;" | isql-fb -user SYSDBA -q "$work/t.fdb" | awk 'NF {print $1}'
}
deleted=$((old_rows * 5 - $(old_left)))
echo "rate=$rate/s seconds=$seconds commit_rows=$commit_rows sent_in=${send_seconds}s forced_writes=$forced frames_to_store=$expected rows=$(rows) catch_up=${catch_up}s stored_per_s=$stored_per_s peak_rss=$peak old_rows=$((old_rows * 5)) retention_deleted=$deleted"
