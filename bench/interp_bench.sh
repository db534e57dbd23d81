#!/usr/bin/env bash
# Runs the marshal-plan interpreter benchmark beside omniORB's generated
# marshalling. Installs omniORB's IDL compiler and development files when
# missing, then reconfigures the build so that the benchmark links them.
#
#   bash bench/interp_bench.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

if ! command -v omniidl >/dev/null || [ ! -f /usr/include/omniORB4/CORBA.h ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing omniidl libomniorb4-dev" >&2
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq omniidl libomniorb4-dev >/dev/null
fi

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target interp_bench
"$build/bin/interp_bench"
