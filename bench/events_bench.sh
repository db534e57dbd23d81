#!/usr/bin/env bash
# Runs the event manager's benchmark beside libevent: loopback echo with 1,
# 16, 64 and 256 connections with the loop on the main thread and on a
# thread of its own, arming 10,000 timers, dispatching 10,000 due timers,
# and a raise from another thread to its callback, with the ratios
# ours/libevent. A part's name (raise, arm, echo, due) as an argument runs
# that part alone.
# Installs libevent-dev when missing, then reconfigures the build
# so that the benchmark links it.
#
#   bash bench/events_bench.sh [build-dir] [part]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}
shift || true

need=()
pkg-config --exists libevent_core libevent_pthreads 2>/dev/null || need+=(libevent-dev pkg-config)
install_packages "${need[@]}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j3 --target events_bench
"$build/bin/events_bench" "$@"
