#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then runs the
# tests again in a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the threaded ones in a small build with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DVEQ_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

if [ "${VEQ_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -DVEQ_WERROR=ON -DVEQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build-asan -j "$jobs"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs")
fi

if [ "${VEQ_SKIP_TSAN:-0}" != 1 ]; then
  # Only what the threaded tests link (the event manager's classes come from
  # bindings that the compiler makes, so the compiler is built too); the
  # suites below are the ones that start threads.
  cmake -S . -B build-tsan -DVEQ_WERROR=ON -DVEQ_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
        -DVEQ_ONLY="platform/kernel;typecode;util;platform/veqras;ir;btree;mplan;compiler/lib;compiler/front;compiler/emit;compiler/cpp;platform/wsock;platform/veqs;events;platform/veqd;platform/veqos;platform/veqabs1;platform/veqnmf;streams;security;dcomm" >/dev/null
  cmake --build build-tsan -j "$jobs" --target vequ_tests veqbt_tests veqdem_tests veqdcomm_tests
  (cd build-tsan && ctest --output-on-failure -j "$jobs" \
     -R '^(ThreadService|EventTest|EventCreation|RWLockTest|RWLockCreation|WatcherThreads|Groups|EventEngine|EventClasses|EventLibrary|SingleInstanceThreads|CollectiveThreads|DescThreads|TracedThreads|Waitpoints|ThreadedOperation|Queues|ItcTrace|E2EThreadedDemo|KeepAlive)[.]')
fi
