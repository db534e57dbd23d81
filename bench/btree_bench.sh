#!/usr/bin/env bash
# Measures the B-tree store beside LMDB and Berkeley DB 5.3 (installed here
# when missing): 200,000 records by default for calls without syncs, and
# 100,000 for inserts with a sync every 1,000 records (on the disk under the
# directory) and the store shared by 1, 2 and 4 processes.
#
#   bash bench/btree_bench.sh [build-dir] [records] [directory] [durable records]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build-bench}
records=${2:-200000}
dir=${3:-/tmp}
durable=${4:-100000}

need=()
[ -f /usr/include/lmdb.h ] || need+=(liblmdb-dev)
[ -f /usr/include/db.h ] || need+=(libdb5.3-dev)
install_packages "${need[@]}"

# Configured again, so the build finds the peers' headers; only what the
# benchmark needs is built.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEQ_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target btree_bench >/dev/null
"$build/bin/btree_bench" "$records" "$dir" "" "$durable"
