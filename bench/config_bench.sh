#!/usr/bin/env bash
# Builds and runs config_bench with its peer, inih (Debian's libinih-dev,
# installed here when missing): the first configuration lookup, which reads
# 10,000 keys, against ini_parse of the same file, and lookups against getenv.
#
#   bash bench/config_bench.sh [build-dir] [keys] [runs]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -f /usr/include/ini.h ]; then
  echo "installing libinih-dev" >&2
  apt-get update -qq >/dev/null && apt-get install -y -qq libinih-dev >/dev/null
fi
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target config_bench -j "$(nproc)" >/dev/null
"$build/bin/config_bench" "${2:-10000}" "${3:-5}"
