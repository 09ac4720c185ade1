# Sourced by the whole-service scripts: a program folder of their own in a temporary folder
# (`$work`, removed at exit with every process the script started) that runs the built tracer,
# and the message tables that every script stores (`$active`). STORE=pg (default: fb, the embedded
# Firebird) gives the script a PostgreSQL server of its own (postgres_setup.sh), in a script that
# says it can store there (stores="fb pg" before sourcing this file).
#   source "$(dirname "$0")/service_setup.sh" NAME
dist=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/dist
export FIREBIRD=${FIREBIRD:-$dist/firebird}
work=$(mktemp -d "/tmp/tracer-${1:?name}.XXXXXX")
store=${STORE:-fb}
[[ " ${stores:-fb} " == *" $store "* ]] ||
  { echo "STORE=$store: this script stores into: ${stores:-fb}" >&2; exit 2; }
trap 'kill $(jobs -p) 2>/dev/null || true; [[ $store == pg ]] && pg_stop; rm -rf "$work"' EXIT
export TRACER_LOCK_DIR=$work/locks

cp "$dist/tracer" "$work/"
for f in CFG firebird libcl_tavu_transport.so; do ln -s "$dist/$f" "$work/$f"; done
active=IAM,SAM,ACM,CPG,ANM,SUS,RES,REL,RLC,BLO,BLA,UBL,UBA,GRS,GRA,CGB,CGBA,CGU,CGUA,RSC,Q931_SETUP,Q931_CALL_PROCEEDING,Q931_ALERTING,Q931_PROGRESS,Q931_CONNECT,Q931_CONNECT_ACKNOWLEDGE,Q931_DISCONNECT,Q931_RELEASE,Q931_RELEASE_COMPLETE,Q931_STATUS
if [[ $store == pg ]]; then source "$(dirname "${BASH_SOURCE[0]}")/postgres_setup.sh"; fi
