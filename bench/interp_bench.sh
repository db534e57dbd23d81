#!/usr/bin/env bash
# Runs the marshal-plan interpreter benchmark beside omniORB's generated
# marshalling, pinned to one CPU (BENCH_CPU, else the last one). Installs
# omniORB's IDL compiler and development files when missing, then
# reconfigures the build so that the benchmark links them.
#
#   bash bench/interp_bench.sh [build-dir] [case] [rounds] [seconds per measure]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}
shift || true

need=()
command -v omniidl >/dev/null || need+=(omniidl)
[ -f /usr/include/omniORB4/CORBA.h ] || need+=(libomniorb4-dev)
install_packages "${need[@]}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j3 --target interp_bench
taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}" "$build/bin/interp_bench" "$@"
