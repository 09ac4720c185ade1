#!/usr/bin/env bash
# The main job on this machine, on the embedded database: installs what is missing, builds,
# creates the message database (controller 000000000000 at 127.0.0.1) unless it exists, writes
# tracer.ini, starts the capture-server simulator and `tracer 1`, and runs until Ctrl-C or
# --seconds N. Then it stops the tracer with SIGTERM, stops the simulator and prints the rows
# per message table and where the log is.
set -euo pipefail
cd "$(dirname "$0")"
seconds=0
rate=${TRACER_SIM_RATE:-50}
while (($#)); do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --rate) rate=${2:?--rate needs frames per second}; shift 2 ;;
    *) echo "usage: ./run.sh [--seconds N] [--rate FRAMES_PER_SECOND]" >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)"

dist=$PWD/build/dist
export FIREBIRD=${FIREBIRD:-$dist/firebird}
db=$dist/trace.fdb
port=${TRACER_SIM_PORT:-4000}

if [[ ! -f "$db" ]]; then
  "$dist/tracer-schema" create "$db" --controller 000000000000 127.0.0.1 "capture-sim on loopback"
fi
if [[ ! -f "$dist/tracer.ini" ]] || ! grep -qi '^ *DBFile' "$dist/tracer.ini"; then
  cat > "$dist/tracer.ini" <<INI
; Settings of the tracer instances on this machine: one [Tracer<N>] section per instance.
[Tracer1]
DBFile=$db
RemoteAddr=127.0.0.1
RemotePort=$port
ActiveMessages=IAM,SAM,ACM,CPG,ANM,SUS,RES,REL,RLC,BLO,BLA,UBL,UBA,GRS,GRA,CGB,CGBA,RSC,Q931_SETUP,Q931_CALL_PROCEEDING,Q931_ALERTING,Q931_PROGRESS,Q931_CONNECT,Q931_CONNECT_ACKNOWLEDGE,Q931_DISCONNECT,Q931_RELEASE,Q931_RELEASE_COMPLETE,Q931_STATUS
Protocol=1
HttpListen=127.0.0.1:9464
INI
  echo "Wrote $dist/tracer.ini"
fi
port=$(sed -n 's/^ *RemotePort *= *\([0-9]*\).*/\1/Ip' "$dist/tracer.ini" | head -n 1)

"$dist/capture-sim" --listen "127.0.0.1:$port" --rate "$rate" --heartbeat 30 \
  --summary-json "$dist/capture-sim-summary.json" > "$dist/capture-sim.out" 2>&1 &
sim=$!
"$dist/tracer" 1 &
tracer=$!
echo "tracer (pid $tracer) is receiving from capture-sim (pid $sim) on 127.0.0.1:$port; Ctrl-C stops"
http=$(sed -n 's/^ *HttpListen *= *\([^ ;]*\).*/\1/Ip' "$dist/tracer.ini" | head -n 1)
if [[ -n "$http" ]]; then
  echo "Status page: http://$http/   metrics: http://$http/metrics   health: http://$http/healthz"
else
  echo "No HttpListen in $dist/tracer.ini: no status page (add HttpListen=127.0.0.1:9464 to [Tracer1])"
fi

stopping=0
stop() { stopping=1; }
trap stop INT TERM
started=$SECONDS
while ((!stopping)) && kill -0 "$tracer" 2>/dev/null; do
  ((seconds > 0 && SECONDS - started >= seconds)) && break
  sleep 1
done
trap - INT TERM

status=0
if kill -0 "$tracer" 2>/dev/null; then
  kill -TERM "$tracer"
  wait "$tracer" || status=$?
else
  wait "$tracer" || status=$?
fi
kill -TERM "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
echo "tracer ended with status $status"
tail -n +2 "$dist/capture-sim.out" | sed 's/^/  /' || true

echo "Rows per message table in $db:"
tables=$(echo "SET HEADING OFF; SELECT TRIM(RDB\$RELATION_NAME) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME STARTING WITH 'TBMES_' ORDER BY 1;" |
  isql-fb -user SYSDBA -q "$db" | awk 'NF')
sql="SET HEADING OFF;"
for t in $tables; do
  sql="$sql SELECT '${t#TBMES_}', COUNT(*) FROM $t HAVING COUNT(*) > 0;"
done
echo "$sql" | isql-fb -user SYSDBA -q "$db" | awk 'NF == 2 { printf "  %-28s %s\n", $1, $2 }'
echo "Log: $dist/Logs/$(date +%Y_%m_%d)/1_*_tracer.log"
exit "$status"
