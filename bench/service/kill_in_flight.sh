#!/usr/bin/env bash
# Whole-service measurement of what a SIGKILL loses: capture-sim sends at RATE frames per second,
# the tracer is killed after SECONDS, and started again (without the simulator) until it has
# stored its journal. Frames the simulator had written into its socket but the tracer had not
# read (socket buffers on both sides) are lost: the capture server's protocol has no
# acknowledgement. Prints the frames written, the rows stored and the difference.
#   bench/service/kill_in_flight.sh RATE SECONDS
set -euo pipefail
rate=${1:?rate}; seconds=${2:?seconds}
source "$(dirname "$0")/service_setup.sh" kill
"$dist/tracer-schema" create "$work/t.fdb" --controller 000000000000 127.0.0.1 sim >/dev/null
"$dist/capture-sim" --listen 127.0.0.1:0 --rate "$rate" --count $((rate * seconds * 10)) --seed 11 \
  --summary-json "$work/summary.json" > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do grep -q "listening on" "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")
printf '[Tracer1]\nDBFile=%s\nRemoteAddr=127.0.0.1\nRemotePort=%s\nActiveMessages=%s\nProtocol=0\n' \
  "$work/t.fdb" "$port" "$active" > "$work/tracer.ini"
"$work/tracer" 1 &
tracer=$!
sleep "$seconds"
kill -KILL "$tracer"; wait "$tracer" 2>/dev/null || true
wait "$sim" || true  # a limited run ends with its client and writes what it wrote

rows() {
  local sql="SET HEADING OFF; SELECT 0"
  for t in ${active//,/ }; do sql="$sql + (SELECT COUNT(*) FROM TBMES_$t)"; done
  echo "$sql FROM RDB\$DATABASE;" | isql-fb -user SYSDBA -q "$work/t.fdb" | awk 'NF {print $1}'
}
written=$(python3 -c "import json; d=json.load(open('$work/summary.json')); print(sum(v for k,v in d.items() if k in '$active'.split(',')))")
"$work/tracer" 1 &
tracer=$!
last=-1
while true; do  # stored once the row count stops moving
  sleep 2
  now=$(rows)
  [[ $now == "$last" ]] && break
  last=$now
done
kill -TERM "$tracer"; wait "$tracer" || true
stored=$(rows)
echo "rate=$rate/s killed_after=${seconds}s written_by_sim=$written rows=$stored lost_in_flight=$((written - stored))"
