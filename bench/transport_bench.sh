#!/usr/bin/env bash
# Round trips between two processes over the socket transport, beside the
# other ORB's null call and sequence<octet> echo of the same sizes: bodies
# of 0 B to 1 MiB on 1 and 16 connections, each case for a few seconds.
# Installs the other ORB's packages when missing.
#
#   bash bench/transport_bench.sh [build-dir] [seconds per case]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}
seconds=${2:-2}

install_omniorb_peers

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j3 --target transport_bench transport_omni veqdcomm_omni_server >/dev/null
bin=$build/bin
work=$(mktemp -d)
ours=""
theirs=""
stop() {
  [ -n "$ours" ] && kill "$ours" 2>/dev/null
  [ -n "$theirs" ] && kill "$theirs" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT

"$bin/transport_bench" serve >"$work/port" &
ours=$!
"$bin/veqdcomm_omni_server" -ORBendPoint giop:tcp:127.0.0.1:0 >"$work/ior" &
theirs=$!
for _ in $(seq 50); do
  [ -s "$work/port" ] && [ -s "$work/ior" ] && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$work/port")
ior=$(head -1 "$work/ior")

echo "round trips per second (mean microseconds per round trip on one connection)"
printf "%-12s %-9s %-24s %-24s\n" connections body "socket transport" "other ORB"
for connections in 1 16; do
  for size in 0 64 1024 65536 1048576; do
    a=$("$bin/transport_bench" run "$port" "$connections" "$size" "$seconds")
    b=$("$bin/transport_omni" "$ior" "$connections" "$size" "$seconds")
    printf "%-12s %-9s %-24s %-24s\n" "$connections" "$size" \
      "$(echo "$a" | awk '{printf "%s (%s)", $4, $7}')" "$(echo "$b" | awk '{printf "%s (%s)", $4, $7}')"
  done
done
