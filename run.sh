#!/usr/bin/env bash
# Runs the main job on this machine: installs what is missing, builds, prepares the settings and
# runs `tracer 1` in the foreground until Ctrl-C, or for N seconds with --seconds N.
set -euo pipefail
cd "$(dirname "$0")"
seconds=0
while (($#)); do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    *) echo "usage: ./run.sh [--seconds N]" >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)"

dist=$PWD/build/dist
if [[ ! -f "$dist/tracer.ini" ]]; then
  cat > "$dist/tracer.ini" <<INI
; Settings of the tracer instances on this machine: one [Tracer<N>] section per instance.
[Tracer1]
RemoteAddr=127.0.0.1
RemotePort=4000
Protocol=1
INI
  echo "Wrote $dist/tracer.ini"
fi

"$dist/tracer" 1 &
pid=$!
stop() { kill -TERM "$pid" 2>/dev/null || true; }
trap stop INT TERM
if ((seconds > 0)); then
  (sleep "$seconds"; kill -TERM "$pid" 2>/dev/null || true) &
fi
status=0
wait "$pid" || status=$?
# A trapped Ctrl-C interrupts the first wait; wait again for the exit sequence to finish.
if kill -0 "$pid" 2>/dev/null; then wait "$pid" || status=$?; fi
echo "tracer ended with status $status; logs are in $dist/Logs/"
exit "$status"
