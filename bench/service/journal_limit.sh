#!/usr/bin/env bash
# Overload through the whole service: capture-sim sends COUNT frames as fast as the tracer reads
# them (--rate 0) into a tracer whose journal may hold LIMIT_MB. Prints the tracer's peak memory,
# the frames it dropped at the limit, and its session totals line, which must add up:
# received = stored + inactive + rejected + dropped + waiting.
#   bench/service/journal_limit.sh [COUNT] [LIMIT_MB]   (defaults 2000000 and 16)
set -euo pipefail
count=${1:-2000000}; limit=${2:-16}
source "$(dirname "$0")/service_setup.sh" limit
"$dist/tracer-schema" create "$work/t.fdb" --controller 000000000000 127.0.0.1 sim >/dev/null 2>&1
"$dist/capture-sim" --listen 127.0.0.1:0 --rate 0 --count "$count" --seed 17 > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do grep -q "listening on" "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")
printf '[Tracer1]\nDBFile=%s\nRemoteAddr=127.0.0.1\nRemotePort=%s\nActiveMessages=%s\nProtocol=0\nJournalLimitMB=%s\n' \
  "$work/t.fdb" "$port" "$active" "$limit" > "$work/tracer.ini"
"$work/tracer" 1 &
tracer=$!
started=$SECONDS
peak=0
while kill -0 "$sim" 2>/dev/null; do
  hwm=$(awk '/VmHWM/ {print $2}' /proc/$tracer/status 2>/dev/null || echo 0)
  ((hwm > peak)) && peak=$hwm
  sleep 0.5
done
wait "$sim" || true
sent_in=$((SECONDS - started))
hwm=$(awk '/VmHWM/ {print $2}' /proc/$tracer/status)
((hwm > peak)) && peak=$hwm
stop_started=$(date +%s.%N)
kill -TERM "$tracer"; wait "$tracer" || true
stopped_in=$(python3 -c "import time; print(round(time.time() - $stop_started, 2))")
echo "frames=$count journal_limit=${limit}MB sent_in=${sent_in}s peak_rss=${peak} kB stop_took=${stopped_in}s"
grep -h "Session totals" "$work"/Logs/*/*.log
grep -h "Journal:: " "$work"/Logs/*/*.log | head -5
