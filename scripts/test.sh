#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then runs the
# tests again in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (without the benchmarks, which no test runs),
# and the threaded ones (CTest label "threads") in a build with
# ThreadSanitizer that makes only what they need. The plain stage shares the
# tree "build" with scripts/main.sh. Each stage reports its time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

stage() {
  local name=$1 dir=$2 targets=$3 tests=$4; shift 4
  local start=$SECONDS
  cmake -S . -B "$dir" -DVEQ_WERROR=ON "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" --target $targets
  (cd "$dir" && ctest --output-on-failure -j "$jobs" $tests)
  echo "stage $name: $((SECONDS - start)) s"
}

stage plain build "all veq_tests" ""

if [ "${VEQ_SKIP_SANITIZE:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    stage sanitizers build-asan "all veq_checks" "" -DVEQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi

if [ "${VEQ_SKIP_TSAN:-0}" != 1 ]; then
  TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp" \
    stage threads build-tsan veq_thread_tests "-L threads" -DVEQ_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
fi
