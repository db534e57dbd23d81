#!/usr/bin/env bash
# Remote calls on one host: nop round trips of this toolkit's client and
# server beside the other ORB's, in the four pairings over loopback TCP,
# then each ORB over its own same-host transport (ours: "VEQD_IPC", shared
# memory; the other's: a Unix-socket endpoint). The first call (connection
# and bind) is shown apart. Last, the two ORBs' own pairings again while a
# slow peer trickles a Request body into each server, a byte a second: a
# good client's calls beside one slow connection. Installs the other ORB's
# packages when missing.
#
#   bash bench/iiop_bench.sh [build-dir] [calls per pairing]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}
calls=${2:-20000}

install_omniorb_peers

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j3 --target iiop_bench iiop_slowpeer echoserver omni_echoserver omni_echoclient >/dev/null
bin=$build/bin
work=$(mktemp -d)
ours=""
ours_ipc=""
theirs=""
theirs_unix=""
slow=""
# A server that has already ended must not keep the others running.
stop() {
  local pid
  for pid in $ours $ours_ipc $theirs $theirs_unix $slow; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT

export VEQENV=$root/dcomm/tests/echo/veqenv.ini
export LIBPATH=$build/lib
# The same-host transport's settings name it before the socket transport,
# so that a client with them takes it.
ipc_env=$root/dcomm/tests/echo/veqenv-ipc.ini
"$bin/echoserver" "$work/ours.ior" &
ours=$!
VEQENV=$ipc_env "$bin/echoserver" "$work/ours_ipc.ior" &
ours_ipc=$!
"$bin/omni_echoserver" "$work/theirs.ior" -ORBendPoint giop:tcp:127.0.0.1: &
theirs=$!
# Only a Unix-socket endpoint: the other ORB's client takes it for a server
# on its own host.
"$bin/omni_echoserver" "$work/theirs_unix.ior" -ORBendPoint "giop:unix:$work/omni.sock" &
theirs_unix=$!
for _ in $(seq 100); do
  [ -s "$work/ours.ior" ] && [ -s "$work/ours_ipc.ior" ] && [ -s "$work/theirs.ior" ] &&
    [ -s "$work/theirs_unix.ior" ] && break
  sleep 0.1
done

field() { awk -v k="$1" '$1 == k {print $2}'; }
printf "%-30s %14s %10s %10s %12s\n" "client -> server" "first call us" "p50 us" "p99 us" "calls/s"
run() {
  local label=$1
  shift
  local out
  out=$("$@")
  printf "%-30s %14s %10s %10s %12s\n" "$label" "$(echo "$out" | field first_call_us)" \
    "$(echo "$out" | field p50_us)" "$(echo "$out" | field p99_us)" "$(echo "$out" | field calls_per_s)"
}
run "ours -> ours" "$bin/iiop_bench" "$work/ours.ior" "$calls"
run "omniORB -> omniORB" "$bin/omni_echoclient" "$work/theirs.ior" nop -repeat "$calls"
run "ours -> omniORB" "$bin/iiop_bench" "$work/theirs.ior" "$calls"
run "omniORB -> ours" "$bin/omni_echoclient" "$work/ours.ior" nop -repeat "$calls"
run "ours -> ours (VEQD_IPC)" env VEQENV="$ipc_env" "$bin/iiop_bench" "$work/ours_ipc.ior" "$calls"
run "omniORB -> omniORB (unix)" "$bin/omni_echoclient" "$work/theirs_unix.ior" nop -repeat "$calls"
"$bin/iiop_slowpeer" "$work/ours.ior" &
slow="$slow $!"
"$bin/iiop_slowpeer" "$work/theirs.ior" &
slow="$slow $!"
sleep 1
run "ours -> ours, one slow peer" "$bin/iiop_bench" "$work/ours.ior" "$calls"
run "omniORB -> omniORB, one slow peer" "$bin/omni_echoclient" "$work/theirs.ior" nop -repeat "$calls"
