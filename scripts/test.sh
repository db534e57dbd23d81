#!/usr/bin/env bash
# Builds the toolkit and the benchmarks with warnings as errors and the
# build's own optimisation (the tree "build", shared with scripts/main.sh),
# then builds every test in a tree with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all there, and runs the threaded
# ones (CTest label "threads") in a tree with ThreadSanitizer that makes only
# what they need. Tests run once under the sanitizers rather than also
# unsanitised: on two cores, compiling the test programs a third time and
# running every test twice does not fit CI's time (VEQ_SKIP_SANITIZE=1 runs
# them in the first tree instead). The ThreadSanitizer tree generates its
# bindings with the first tree's compiler rather than compiling its own.
# Last, the fuzz targets are built by clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer, with the first tree's compiler
# for their bindings, and replay their seed corpora with leak detection:
# clang takes liberties g++ does not (the order of a call's arguments), and
# only its leak checker runs per input (VEQ_SKIP_CLANG=1 leaves the stage).
# Each stage reports its time.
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
  if [ "$tests" != none ]; then
    # shellcheck disable=SC2086
    (cd "$dir" && ctest --output-on-failure -j "$jobs" $tests)
  fi
  echo "stage $name: $((SECONDS - start)) s"
}

if [ "${VEQ_SKIP_SANITIZE:-0}" = 1 ]; then
  stage plain build "all veq_tests" ""
else
  stage plain build "all veq_benches irtest_loader" none
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    stage sanitizers build-asan "all veq_checks" "" -DVEQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi

if [ "${VEQ_SKIP_TSAN:-0}" != 1 ]; then
  TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp" \
    stage threads build-tsan veq_thread_tests "-L threads" -DVEQ_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
    -DVEQ_TOOLS_FROM="$PWD/build"
fi

if [ "${VEQ_SKIP_CLANG:-0}" != 1 ]; then
  stage clang-replays build-fuzz veq_fuzz_targets "-L fuzz-replay" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVEQ_FUZZ=ON -DVEQ_TESTS=OFF -DVEQ_TOOLS_FROM="$PWD/build"
fi
