#!/usr/bin/env bash
# An orderly stop with a large backlog: the database is missing while capture-sim sends COUNT
# frames, so they all wait in the journal; then SIGTERM. Prints how long the stop took, then
# creates the database, starts the tracer again and prints how long it took to store the rest
# and whether every frame became one row. The second start is the store's rate with nothing else
# running: no link traffic, the journal read back from disk, a commit every COMMIT_ROWS rows.
#   bench/service/stop_with_backlog.sh [COUNT] [COMMIT_ROWS]   (defaults 500000 and 20000)
set -euo pipefail
count=${1:-500000}; commit_rows=${2:-20000}
source "$(dirname "$0")/service_setup.sh" backlog
"$dist/capture-sim" --listen 127.0.0.1:0 --rate 0 --count "$count" --seed 19 \
  --summary-json "$work/summary.json" > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do grep -q "listening on" "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")
printf '[Tracer1]\nDBFile=%s\nRemoteAddr=127.0.0.1\nRemotePort=%s\nActiveMessages=%s\nProtocol=0\nCommitRows=%s\n' \
  "$work/t.fdb" "$port" "$active" "$commit_rows" > "$work/tracer.ini"
"$work/tracer" 1 &
tracer=$!
wait "$sim" || true
sleep 2
stop_started=$(date +%s.%N)
kill -TERM "$tracer"; wait "$tracer" || true
echo "backlog of $count frames: stop took $(python3 -c "import time; print(round(time.time() - $stop_started, 2))")s"
grep -h "Session totals" "$work"/Logs/*/*.log

"$dist/tracer-schema" create "$work/t.fdb" --controller 000000000000 127.0.0.1 sim >/dev/null 2>&1
rows() {
  local sql="SET HEADING OFF; SELECT 0"
  for t in ${active//,/ }; do sql="$sql + (SELECT COUNT(*) FROM TBMES_$t)"; done
  echo "$sql FROM RDB\$DATABASE;" | isql-fb -user SYSDBA -q "$work/t.fdb" | awk 'NF {print $1}'
}
expected=$(python3 -c "import json; d=json.load(open('$work/summary.json')); print(sum(v for k,v in d.items() if k in '$active'.split(',')))")
# Progress is the journal mark committed with the rows (one row to read, where counting the
# tables while they grow would compete with the tracer).
committed() {
  echo "SET HEADING OFF; SELECT COALESCE(MAX(LAST_FRAME), 0) FROM TBJOURNALPOS;" |
    isql-fb -user SYSDBA -q "$work/t.fdb" | awk 'NF {print $1}'
}
started=$(date +%s.%N); give_up=$((SECONDS + 900))
"$work/tracer" 1 &
tracer=$!
while (($(committed) < count && SECONDS < give_up)); do sleep 0.5; done
took=$(python3 -c "import time; print(round(time.time() - $started, 1))")
echo "next start stored the backlog in ${took}s ($(python3 -c "print(round($count / $took))") frames/s, commit_rows=$commit_rows): rows=$(rows) of $expected"
kill -TERM "$tracer"; wait "$tracer" || true
