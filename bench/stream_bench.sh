#!/usr/bin/env bash
# Runs the memory-stream benchmark beside msgpack-c and a plain std::vector
# append. Installs msgpack-c's package when missing, then reconfigures the
# build so that the benchmark links it.
#
#   bash bench/stream_bench.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

if [ ! -f /usr/include/msgpack.h ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing libmsgpack-dev" >&2
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libmsgpack-dev >/dev/null
fi

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target stream_bench
"$build/bin/stream_bench"
