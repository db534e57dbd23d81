#!/usr/bin/env bash
# Runs the memory-stream benchmark beside msgpack-c and a plain std::vector
# append. Installs msgpack-c's package when missing, then reconfigures the
# build so that the benchmark links it.
#
#   bash bench/stream_bench.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}

[ -f /usr/include/msgpack.h ] || install_packages libmsgpack-dev

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target stream_bench
"$build/bin/stream_bench"
