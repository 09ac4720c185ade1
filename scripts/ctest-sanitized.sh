#!/usr/bin/env bash
# Runs the tests of a sanitizer build (ctest arguments passed on). LeakSanitizer checks for leaks
# at the exit of every test process by stopping its threads from a helper thread of its own; now
# and then that helper itself crashes ("Tracer caught signal 11", then "LeakSanitizer has
# encountered a fatal error") after the test has passed, while it reads the threads' TLS blocks
# (with libraries of large TLS loaded it can do so every time for a given process layout). A test
# whose only fault is that crash is run once more with leak checking that skips TLS blocks
# (use_tls=0: heap, stacks and globals are still checked); a leak report, a failed assertion or
# any other error fails at once.
#   scripts/ctest-sanitized.sh BUILD_DIR [ctest arguments...]
set -uo pipefail
dir=${1:?build directory}; shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd "$dir" && ctest --output-on-failure "$@") 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
((status == 0)) && exit 0
failed=$(grep -c . "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || echo 0)
tracer_crashes=$(grep -c "LeakSanitizer has encountered a fatal error" "$log")
if ((failed == 0 || tracer_crashes != failed)) || grep -q -e "detected memory leaks" \
  -e "\[  FAILED  \]" -e "ERROR: AddressSanitizer" -e "runtime error:" -e "\*\*\*Timeout" "$log"; then
  exit "$status"
fi
echo "== $failed test(s) failed only by LeakSanitizer's own crash at exit: running them once more" \
  "without TLS scanning"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}use_tls=0"
(cd "$dir" && ctest --output-on-failure --rerun-failed "$@")
