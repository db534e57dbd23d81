#!/usr/bin/env bash
# Round trips between two processes over the socket transport beside the
# same exchange over bare blocking sockets (the server a thread per
# connection, the client one thread, the message header read and written
# by hand): bodies of 0 B to 1 MiB on 1 and 16 connections. The bare loop
# is the floor under any transport; the whole remote call beside the other
# ORB's is bench/iiop_bench.sh.
#
# Servers and clients run on the same two CPUs (BENCH_CPUS, else the last
# two of the machine); the two sides take turns, round after round, and
# each figure is the median of its rounds.
#
#   bash bench/transport_bench.sh [build-dir] [seconds per case] [rounds]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-1}
rounds=${3:-5}
cpus=${BENCH_CPUS:-$(($(nproc) - 2)),$(($(nproc) - 1))}

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j3 --target transport_bench >/dev/null
bench=$build/bin/transport_bench
work=$(mktemp -d)
servers=()
stop() {
  local pid
  for pid in "${servers[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT

taskset -c "$cpus" "$bench" serve >"$work/ours" &
servers+=($!)
taskset -c "$cpus" "$bench" bare-serve >"$work/bare" &
servers+=($!)
for _ in $(seq 50); do
  [ -s "$work/ours" ] && [ -s "$work/bare" ] && break
  sleep 0.1
done
port_ours=$(sed -n 's/^port //p' "$work/ours")
port_bare=$(sed -n 's/^port //p' "$work/bare")

# Field 4 of a run's line is round trips per second.
median() {
  sort -g "$1" | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : "-"}'
}
# Microseconds per round trip on one connection at a rate over all of them.
each() {
  awk -v r="$1" -v c="$2" 'BEGIN {if (r == "-" || r == 0) print "-"; else printf "%.1f", 1e6 * c / r}'
}
echo "round trips per second (microseconds per round trip on one connection), medians of $rounds rounds" \
  "of ${seconds} s on CPUs $cpus"
printf "%-12s %-9s %-24s %-24s %s\n" connections body "socket transport" "bare sockets" "time ratio"
for connections in 1 16; do
  for size in 0 64 1024 65536 1048576; do
    : >"$work/rate.ours"
    : >"$work/rate.bare"
    for _ in $(seq "$rounds"); do
      for side in ours bare; do
        port=$port_ours
        mode=run
        if [ "$side" = bare ]; then
          port=$port_bare
          mode=bare-run
        fi
        line=$(taskset -c "$cpus" "$bench" "$mode" "$port" "$connections" "$size" "$seconds") || {
          echo "$side, $connections connections, $size bytes: failed" >&2
          continue
        }
        echo "$line" | awk '{print $4}' >>"$work/rate.$side"
      done
    done
    ours=$(median "$work/rate.ours")
    bare=$(median "$work/rate.bare")
    printf "%-12s %-9s %-24s %-24s %s\n" "$connections" "$size" "$ours ($(each "$ours" "$connections"))" \
      "$bare ($(each "$bare" "$connections"))" \
      "$(awk -v a="$ours" -v b="$bare" 'BEGIN {if (a == "-" || b == "-" || a == 0) print "-"; else printf "%.2f", b / a}')"
  done
done
