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
# second of sending and writes its report by thread and function to FILE (PROFILE_SORT, default
# comm,dso,sym, e.g. comm,dso for a thread's time by library; PROFILE_LIMIT, the smallest share
# shown in percent, default 0.7).
# SETTINGS="Key=Value Key=Value" adds settings to the tracer's (e.g. SETTINGS="CommitMs=1000").
# STORE=pg stores into a PostgreSQL 15 server of the script's own instead of the embedded
# Firebird (postgres_setup.sh says how it is set up; forced writes do not apply; the OLD_ROWS
# go into the partition of their day, which retention drops whole), and prints at the end the
# bytes per row of every table (its partitions with rows, with their indexes and TOAST) and per
# day at RATE.
#   bench/service/sustained_rate.sh RATE SECONDS [on|off] [COMMIT_ROWS] [OLD_ROWS]   (forced writes, default on)
set -euo pipefail
rate=${1:?rate}; seconds=${2:?seconds}; forced=${3:-on}; commit_rows=${4:-20000}; old_rows=${5:-0}
stores="fb pg"
source "$(dirname "$0")/service_setup.sh" sustain
if [[ $store == pg ]]; then
  pg_start
  printf '%s\n' "$pg_password" > "$work/pg.pw"
  "$dist/tracer-schema" create "$pg_uri" --password-file "$work/pg.pw" \
    --controller 000000000000 127.0.0.1 sim >/dev/null
  rm -f "$work/pg.pw"
  db_settings=$(printf 'DBFile=%s\nDBPass=%s' "$pg_uri" "$pg_password")
  forced=n/a
else
  "$dist/tracer-schema" create "$work/t.fdb" --controller 000000000000 127.0.0.1 sim >/dev/null
  [[ $forced == off ]] && gfix -write async -user SYSDBA "$work/t.fdb"
  db_settings="DBFile=$work/t.fdb"
fi
retention=""
if ((old_rows > 0)) && [[ $store == pg ]]; then
  pg_sql -c "SELECT tracer_make_day_partitions(current_date - 40, 1)" > /dev/null
  for t in iam acm anm rel rlc; do
    pg_sql -c "INSERT INTO tbmes_$t (controllerid, \"localtime\", cic) SELECT 1, current_date - 40 + time '12:00', i % 4000 FROM generate_series(1, $old_rows) i"
  done
  retention="RetentionDays=30"
  export TRACER_RETENTION_DELAY_MS=1000 TRACER_RETENTION_INTERVAL_MS=5000
elif ((old_rows > 0)); then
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
printf '[Tracer1]\n%s\nRemoteAddr=127.0.0.1\nRemotePort=%s\nActiveMessages=%s\nProtocol=0\nCommitRows=%s\n%s\n' \
  "$db_settings" "$port" "$active" "$commit_rows" "$retention" > "$work/tracer.ini"
for setting in ${SETTINGS:-}; do printf '%s\n' "$setting" >> "$work/tracer.ini"; done
"$work/tracer" 1 &
tracer=$!
started=$(date +%s.%N)
if [[ -n "${PROFILE:-}" ]]; then
  (sleep 5; perf record -q -F 499 -g -p "$tracer" -o "$work/perf.data" -- sleep 10 >/dev/null 2>&1
   perf report -i "$work/perf.data" --no-children --sort "${PROFILE_SORT:-comm,dso,sym}" --percent-limit "${PROFILE_LIMIT:-0.7}" --stdio \
     -g none 2>/dev/null | grep -v '^#' | grep -v '^$' > "$PROFILE") &
  profiler=$!
fi
wait "$sim"
sent_at=$SECONDS
send_seconds=$(python3 -c "import time; print(round(time.time() - $started, 1))")

rows() {
  if [[ $store == pg ]]; then
    local sql="SELECT 0"
    for t in ${active//,/ }; do sql="$sql + (SELECT count(*) FROM tbmes_${t,,} WHERE \"localtime\" > localtimestamp - interval '1 day')"; done
    pg_sql -c "$sql"
    return
  fi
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
  if [[ $store == pg ]]; then
    local sql="SELECT 0"
    for t in iam acm anm rel rlc; do sql="$sql + (SELECT count(*) FROM tbmes_$t WHERE \"localtime\" < localtimestamp - interval '30 days')"; done
    pg_sql -c "$sql"
    return
  fi
  local sql="SET HEADING OFF; SELECT 0"
  for t in IAM ACM ANM REL RLC; do sql="$sql + (SELECT COUNT(*) FROM TBMES_$t WHERE \"LOCALTIME\" < DATEADD(-30 DAY TO LOCALTIMESTAMP))"; done
  echo "$sql FROM RDB\$DATABASE;" | isql-fb -user SYSDBA -q "$work/t.fdb" | awk 'NF {print $1}'
}
deleted=$((old_rows * 5 - $(old_left)))
echo "rate=$rate/s seconds=$seconds commit_rows=$commit_rows sent_in=${send_seconds}s forced_writes=$forced frames_to_store=$expected rows=$(rows) catch_up=${catch_up}s stored_per_s=$stored_per_s peak_rss=$peak old_rows=$((old_rows * 5)) retention_deleted=$deleted"

if [[ $store == pg ]]; then
  # Sizing: rows and bytes of every table that has rows (the partitions holding rows, with their
  # indexes and TOAST), bytes per row, and what a day at this rate takes.
  echo "table rows bytes bytes_per_row"
  total_rows=0; total_bytes=0
  for t in ${active//,/ } CALLS; do
    [[ $t == CALLS ]] && rel=tbcalls || rel=tbmes_${t,,}
    line=$(pg_sql -c "SELECT (SELECT count(*) FROM $rel),
      COALESCE((SELECT sum(pg_total_relation_size(i.inhrelid)) FROM pg_inherits i
                WHERE i.inhparent = '$rel'::regclass AND pg_relation_size(i.inhrelid) > 0),
               pg_total_relation_size('$rel'::regclass))" | tr '|' ' ')
    read -r n bytes <<< "$line"
    ((n > 0)) || continue
    echo "$rel $n $bytes $((bytes / n))"
    if [[ $t != CALLS ]]; then total_rows=$((total_rows + n)); total_bytes=$((total_bytes + bytes)); fi
  done
  if ((total_rows > 0)); then
    per_row=$((total_bytes / total_rows))
    echo "messages rows=$total_rows bytes=$total_bytes bytes_per_row=$per_row per_day_at_${rate}/s=$((per_row * rate * 86400 / 1024 / 1024 / 1024)) GiB"
  fi
fi
