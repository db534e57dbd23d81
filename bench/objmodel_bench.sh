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
. "$root/scripts/install.sh"
build=${1:-$root/build}

pkg-config --exists gobject-2.0 2>/dev/null || install_packages libglib2.0-dev pkg-config

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target objmodel_bench
"$build/bin/objmodel_bench" "${@:2}"
