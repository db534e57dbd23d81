#!/usr/bin/env bash
# Runs the event manager's benchmark beside libevent: loopback echo with 1,
# 16, 64 and 256 connections with the loop on the main thread and on a
# thread of its own, timer lateness, and a raise from another thread to its
# callback. Installs libevent-dev when missing, then reconfigures the build
# so that the benchmark links it.
#
#   bash bench/events_bench.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}

need=()
pkg-config --exists libevent_core libevent_pthreads 2>/dev/null || need+=(libevent-dev pkg-config)
install_packages "${need[@]}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target events_bench
"$build/bin/events_bench"
