#!/usr/bin/env bash
# Measures the B-tree store beside LMDB and Berkeley DB 5.3 (installed here
# when missing): 200,000 records by default.
#
#   bash bench/btree_bench.sh [build-dir] [records] [directory]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
records=${2:-200000}
dir=${3:-/tmp}

need=()
[ -f /usr/include/lmdb.h ] || need+=(liblmdb-dev)
[ -f /usr/include/db.h ] || need+=(libdb5.3-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi

# Configured again, so the build finds the peers' headers; only what the
# benchmark needs is built.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEQ_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target btree_bench >/dev/null
"$build/bin/btree_bench" "$records" "$dir"
