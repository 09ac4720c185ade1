#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs each for a while:
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]       (default 60 s, every target)
# Two targets run at a time. New inputs go to build-fuzz/corpus/<target>/ (the seeds in
# fuzz/<target>/corpus/ stay as committed), a crash to build-fuzz/artifacts/<target>/ and fails
# the run. Prints the executions of every target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(frame_record hex_frame_text catalogue_ini settings_ini transport_framing capture_reader)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTRACER_FUZZ=ON -DTRACER_BUILD_TESTS=OFF -DTRACER_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_one() {
  local target=$1 corpus=build-fuzz/corpus/$1 artifacts=build-fuzz/artifacts/$1/
  mkdir -p "$corpus" "$artifacts"
  build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" "fuzz/$target/corpus" > "build-fuzz/$target.log" 2>&1
}
declare -A status
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=("$!:$target")
  if ((${#pids[@]} == 2)); then
    for entry in "${pids[@]}"; do wait "${entry%%:*}" && status[${entry#*:}]=0 || status[${entry#*:}]=$?; done
    pids=()
  fi
done
for entry in "${pids[@]}"; do wait "${entry%%:*}" && status[${entry#*:}]=0 || status[${entry#*:}]=$?; done

failed=0
for target in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$target.log" | tail -n 1)
  if [[ ${status[$target]} -eq 0 ]]; then
    echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no crash"
  else
    failed=1
    echo "fuzz $target: FAILED (exit ${status[$target]}) after ${runs:-?} executions; see build-fuzz/$target.log"
    grep -E "ERROR|SUMMARY|Test unit written" "build-fuzz/$target.log" | head -n 5 || true
  fi
done
exit "$failed"
