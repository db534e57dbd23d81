#!/usr/bin/env bash
# Runs the object model's call benchmark beside its peers: a C call through
# a pointer, a C++ virtual call, a bare libffi call (the floor of calls by
# method data), and GObject's class function and signal.
# Installs GLib's development files when missing, then reconfigures the
# build so that the benchmark links them.
#
#   bash bench/objmodel_bench.sh [build-dir] [calls] [runs]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

if ! pkg-config --exists gobject-2.0 2>/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing libglib2.0-dev" >&2
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libglib2.0-dev pkg-config >/dev/null
fi

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target objmodel_bench
"$build/bin/objmodel_bench" "${@:2}"
