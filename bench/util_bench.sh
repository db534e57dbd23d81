#!/usr/bin/env bash
# Runs the utility library's benchmarks beside their peers: lookup tables
# against std::map, std::unordered_map and glib's GHashTable, identifiers
# against libuuid, events and reader-writer locks against POSIX semaphores,
# pthread_rwlock_t and std::shared_mutex (no package needed), configuration
# reading against inih and getenv. Installs the peers' packages when missing, then
# reconfigures the build so that the benchmarks link them.
#
#   bash bench/util_bench.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}

need=()
pkg-config --exists glib-2.0 2>/dev/null || need+=(libglib2.0-dev pkg-config)
[ -f /usr/include/uuid/uuid.h ] || need+=(uuid-dev)
[ -f /usr/include/ini.h ] || need+=(libinih-dev)
install_packages "${need[@]}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target lookup_bench uuid_bench sync_bench config_bench
"$build/bin/lookup_bench"
echo
"$build/bin/uuid_bench"
echo
"$build/bin/sync_bench"
echo
"$build/bin/config_bench"
