#!/usr/bin/env bash
# Runs the IR name index benchmark beside its peers, LMDB and a Berkeley DB
# hash. Installs the peers' packages when missing, then reconfigures the
# build so that the benchmark links them.
#
#   bash bench/ir_bench.sh [build-dir] [names...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}
shift || true

need=()
[ -f /usr/include/lmdb.h ] || need+=(liblmdb-dev)
[ -f /usr/include/db.h ] || need+=(libdb-dev)
install_packages "${need[@]}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target ir_bench
"$build/bin/ir_bench" "$@"
