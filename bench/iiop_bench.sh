#!/usr/bin/env bash
# Remote calls on one host, this toolkit beside the other ORB: the first
# call (connection and bind), null calls (median and 99th percentile round
# trip, calls per second, CPU time per call of the client process and of
# the server process, all of it and its user-space part), echoOctets of 1 KiB, 64 KiB and 1 MiB (megabytes of
# the sequence sent per second) and null calls from 8 and 32 threads that
# share one reference (calls per second), in the four pairings over
# loopback TCP, then each ORB over its own same-host transport (ours:
# "VEQD_IPC", shared memory; the other's: a Unix-socket endpoint). Last,
# each ORB's own pairing again while a slow peer trickles a Request body
# into its server, a byte a second: a good client beside one slow
# connection.
#
# Both ORBs' servers and clients are built by bench/CMakeLists.txt at the
# build's optimisation. The servers and every client run on the same two
# CPUs (BENCH_CPUS, else the last two of the machine). The pairings take
# turns, round after round, and each figure is the median of its rounds,
# so that a busy machine slows both ORBs alike. Installs the other ORB's
# packages when missing.
#
#   bash bench/iiop_bench.sh [build-dir] [null calls per round] [rounds] [seconds per echo size]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=${1:-$root/build}
calls=${2:-20000}
rounds=${3:-5}
seconds=${4:-0.5}
cpus=${BENCH_CPUS:-$(($(nproc) - 2)),$(($(nproc) - 1))}

install_omniorb_peers

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j3 --target iiop_bench iiop_bench_server iiop_omni iiop_omni_server iiop_slowpeer >/dev/null
bin=$build/bin
work=$(mktemp -d)
servers=()
# A server that has already ended must not keep the others running.
stop() {
  local pid
  for pid in "${servers[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT

# Our servers listen on ports nobody else holds: the settings of the echo
# tests with the port replaced.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
sed "s/^VEQDPORT=.*/VEQDPORT=$(free_port)/" "$root/platform/veqdsrv/tests/echo/veqenv.ini" >"$work/veqenv.ini"
sed "s/^VEQDPORT=.*/VEQDPORT=$(free_port)/" "$root/platform/veqdsrv/tests/echo/veqenv-ipc.ini" >"$work/veqenv-ipc.ini"
export LIBPATH=$build/lib
export VEQENV=$work/veqenv.ini

serve() {
  taskset -c "$cpus" "$@" &
  servers+=($!)
}
serve "$bin/iiop_bench_server" "$work/ours.ior"
VEQENV=$work/veqenv-ipc.ini serve "$bin/iiop_bench_server" "$work/ours_ipc.ior"
serve "$bin/iiop_omni_server" "$work/theirs.ior" -ORBendPoint giop:tcp:127.0.0.1:
# Only a Unix-socket endpoint: the other ORB's client takes it for a server
# on its own host.
serve "$bin/iiop_omni_server" "$work/theirs_unix.ior" -ORBendPoint "giop:unix:$work/omni.sock"
for _ in $(seq 100); do
  [ -s "$work/ours.ior" ] && [ -s "$work/ours_ipc.ior" ] && [ -s "$work/theirs.ior" ] &&
    [ -s "$work/theirs_unix.ior" ] && break
  sleep 0.1
done

labels=("ours -> ours" "omniORB -> omniORB" "ours -> omniORB" "omniORB -> ours"
  "ours -> ours (VEQD_IPC)" "omniORB -> omniORB (unix)")
# Each client is told its server's process id, whose CPU time it reads
# around its null calls.
client() {
  local ours=${servers[0]} ours_ipc=${servers[1]} theirs=${servers[2]} theirs_unix=${servers[3]}
  case $1 in
  0) IIOP_BENCH_SERVER_PID=$ours "$bin/iiop_bench" "$work/ours.ior" "$calls" "$seconds" ;;
  1) IIOP_BENCH_SERVER_PID=$theirs "$bin/iiop_omni" "$work/theirs.ior" "$calls" "$seconds" ;;
  2) IIOP_BENCH_SERVER_PID=$theirs "$bin/iiop_bench" "$work/theirs.ior" "$calls" "$seconds" ;;
  3) IIOP_BENCH_SERVER_PID=$ours "$bin/iiop_omni" "$work/ours.ior" "$calls" "$seconds" ;;
  4) IIOP_BENCH_SERVER_PID=$ours_ipc VEQENV=$work/veqenv-ipc.ini "$bin/iiop_bench" "$work/ours_ipc.ior" "$calls" \
    "$seconds" ;;
  5) IIOP_BENCH_SERVER_PID=$theirs_unix "$bin/iiop_omni" "$work/theirs_unix.ior" "$calls" "$seconds" ;;
  esac
}
# Runs the pairings given, each round, into out.<row>.<round>, where row is
# the pairing plus offset.
rounds_of() {
  local offset=$1 round pairing
  shift
  for round in $(seq "$rounds"); do
    for pairing in "$@"; do
      if ! taskset -c "$cpus" bash -c "$(declare -f client); $(declare -p bin work calls seconds servers); client $pairing" \
        >"$work/out.$((pairing + offset)).$round"; then
        echo "${labels[$pairing]}: round $round failed" >&2
      fi
    done
  done
}
rounds_of 0 "${!labels[@]}"
# The same servers, each with a slow peer of its own from now on.
slow=${#labels[@]}
"$bin/iiop_slowpeer" "$work/ours.ior" &
servers+=($!)
"$bin/iiop_slowpeer" "$work/theirs.ior" &
servers+=($!)
sleep 1
rounds_of "$slow" 0 1
labels+=("ours -> ours, one slow peer" "omniORB -> omniORB, one slow peer")

# The median of one figure over the rounds of a pairing ("-" when none).
median() {
  cat "$work"/out."$1".* 2>/dev/null | awk -v k="$2" '$1 == k {print $2}' | sort -g |
    awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : "-"}'
}
keys=(first_call_us p50_us p99_us calls_per_s client_cpu_us server_cpu_us client_user_us server_user_us
  threads_8_calls_per_s threads_32_calls_per_s octets_1024_MBps octets_65536_MBps octets_1048576_MBps)
widths=(11 8 8 9 8 8 8 8 9 9 9 9 9)
echo "medians of $rounds rounds on CPUs $cpus; $calls null calls a round, CPU us per null call of the" \
  "client and server processes (all of it, then its user-space part; the server's from clock ticks)," \
  "$calls null calls shared by 8 and by 32 threads; echoOctets for $seconds s a size, in MB/s of the sequence sent"
printf "%-34s %11s %8s %8s %9s %8s %8s %8s %8s %9s %9s %9s %9s %9s\n" "client -> server" "first us" "p50 us" "p99 us" \
  "calls/s" "cli CPU" "srv CPU" "cli usr" "srv usr" "8 thr/s" "32 thr/s" "1 KiB" "64 KiB" "1 MiB"
for pairing in "${!labels[@]}"; do
  printf "%-34s" "${labels[$pairing]}"
  for i in "${!keys[@]}"; do
    printf " %*s" "${widths[$i]}" "$(median "$pairing" "${keys[$i]}")"
  done
  printf "\n"
done
# Ours over theirs, each ORB on its own: above 1 ours takes longer (times,
# CPU) or moves more (rates).
printf "%-34s" "ours -> ours / omniORB's"
for i in "${!keys[@]}"; do
  printf " %*s" "${widths[$i]}" "$(awk -v a="$(median 0 "${keys[$i]}")" -v b="$(median 1 "${keys[$i]}")" \
    'BEGIN {if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b}')"
done
printf "\n"
