#!/usr/bin/env bash
# Tries the programs of a program directory (the Release build of ./test.sh): the catalogues pass
# tracer-schema's check, tracer-decode turns the sample ISUP call into its records, and tracer
# refuses a missing instance number with exit code 2.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${1:?usage: release-smoke.sh PROGRAM_DIR}
check=$("$dist/tracer-schema" check 2>&1) || { echo "$check" >&2; echo "release-smoke: tracer-schema check failed" >&2; exit 1; }
out=$(grep -v '^#' tests/data/isup-call-m2ua.hex | "$dist/tracer-decode")
for message in IAM ACM CPG REL RLC; do
  grep -qx "Table=$message" <<<"$out" || {
    echo "release-smoke: tracer-decode gave no $message record" >&2
    echo "$out" | head -n 40 >&2
    exit 1
  }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dist/tracer" "$work/"
code=0
"$work/tracer" 2>/dev/null || code=$?
[[ $code -eq 2 ]] || { echo "release-smoke: tracer without arguments exited $code, not 2" >&2; exit 1; }
echo "release-smoke: tracer-schema check, tracer-decode of the sample call and tracer's usage exit passed"
