#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors and runs every
# test: once as built for use, once more with AddressSanitizer and UndefinedBehaviorSanitizer.
# Also builds the Release configuration (-O3) of the programs and tries them, checks the systemd
# unit, and runs every fuzz target for 60 s (TRACER_FUZZ_SECONDS) when clang is there.
# Exits non-zero on any failure; prints the time of every step.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
step_started=$SECONDS
step() {
  [[ -n "${step_name:-}" ]] && echo "== ${step_name}: $((SECONDS - step_started)) s"
  step_name=${1:-}
  step_started=$SECONDS
  [[ -n "$step_name" ]] && echo "== $step_name"
  return 0
}

step "install"
./scripts/install-deps.sh

# The four builds (tests, Release, sanitizers, fuzz) compile the same sources: ccache keeps what
# an earlier build or run on this machine compiled. Paths are hashed relative to the checkout, so
# another clone of the same commit hits the same entries.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

step "format check"
./scripts/check-format.sh

step "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRACER_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build build -j"$jobs"
step "tests"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

step "systemd unit"
./scripts/check-unit.sh build/dist

step "release build"
# What a packager builds (-O3, warnings not errors: GCC 12 raises false -Wrestrict in
# std::string at -O3), with the programs only.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTRACER_WERROR=OFF -DTRACER_BUILD_TESTS=OFF \
  -DTRACER_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-release -j"$jobs" --target tracer tracer-decode tracer-schema tracer-calls capture-sim cl_tavu_transport \
  dist_CFG dist_db
./scripts/release-smoke.sh build-release/dist

step "build with sanitizers"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTRACER_SANITIZE=ON -DTRACER_WERROR=ON \
  -DTRACER_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-sanitize -j"$jobs"
step "tests with sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
./scripts/ctest-sanitized.sh build-sanitize -j"$jobs" --timeout 900
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

step "fuzz"
if command -v clang++ >/dev/null; then
  ./scripts/fuzz.sh "${TRACER_FUZZ_SECONDS:-60}"
else
  echo "clang++ not installed; fuzz targets skipped"
fi
step
