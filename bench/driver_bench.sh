#!/usr/bin/env bash
# Times the IDL compiler driver against a peer IDL compiler on the same
# generated IDL: 300 modules, each with typedefs, a struct, a sequence, an
# exception and an interface of attributes and five operations.
#
#   bash bench/driver_bench.sh [build-dir] [runs]
#
# veqidl runs the emitters "h;ih" when the build has them; until then it
# runs the check emitter alone (-s "") and says so. The peer is the C++
# back end of Debian's omniidl, installed here when missing. Each side runs
# once under /usr/bin/time for its peak memory, then `runs` times (default 11)
# back to back, timed to the microsecond; the script prints the median wall
# time and the peak memory of each, and their ratio.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/install.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-11}
modules=300

veqidl="$build/bin/veqidl"
[ -x "$veqidl" ] || { echo "no $veqidl: build first" >&2; exit 2; }

need=()
command -v omniidl >/dev/null 2>&1 || need+=(omniidl)
[ -x /usr/bin/time ] || need+=(time)
install_packages "${need[@]}"

work=$(mktemp -d /tmp/driver_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# ---- the IDL ----
idl="$work/bench.idl"
{
  echo "interface VEQObject {};"
  for ((m = 0; m < modules; ++m)); do
    cat <<IDL
module M$m {
  typedef long Count$m;
  typedef string Name$m;
  typedef Count$m Counts$m[4];
  struct Point$m { long x; long y; Name$m label; double weight; };
  typedef sequence<Point$m> Points$m;
  exception Failed$m { long code; string reason; };
  interface Shape$m : VEQObject {
    attribute long width;
    attribute long height;
    readonly attribute Name$m title;
    attribute Points$m outline;
    long area(in long scale);
    void move(in Point$m to, out Point$m from) raises (Failed$m);
    Name$m describe(in Count$m depth, inout Counts$m marks);
    Points$m corners();
    boolean contains(in Point$m p, in double tolerance) raises (Failed$m);
#ifdef __VEQIDL__
    implementation {
      releaseorder: _get_width, _set_width, _get_height, _set_height, _get_title,
                    _get_outline, _set_outline, area, move, describe, corners, contains;
    };
#endif
  };
};
IDL
  done
} > "$idl"

# ---- the two commands ----
emitters="h;ih"
for key in h ih; do
  if [ ! -e "$build/lib/emit$key.so" ]; then
    emitters=""
  fi
done
if [ -z "$emitters" ]; then
  echo "note: emith.so or emitih.so is not built yet: veqidl runs the check emitter only" >&2
fi
mkdir -p "$work/veq" "$work/peer"
cp "$idl" "$work/veq/bench.idl"
cp "$idl" "$work/peer/bench.idl"
# The front end's string arena is sized by -S: twice the input here.
arena=$(( $(wc -c < "$idl") * 2 ))
# The plug-ins are found through LIBPATH, set here so that only veqidl is timed.
export LIBPATH="$build/lib"
veq_cmd=("$veqidl" -S "$arena" -s "$emitters" bench.idl)
peer_cmd=(omniidl -bcxx bench.idl)

# One timed run in dir: its wall seconds (to the microsecond, as bash's clock
# gives them) appended to the file times.
timed() {
  local dir=$1 times=$2
  shift 2
  pushd "$dir" >/dev/null
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/run.err" || { echo "failed: $*" >&2; cat "$work/run.err" >&2; exit 1; }
  local end=$EPOCHREALTIME
  popd >/dev/null
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }' >> "$times"
}

# One run under /usr/bin/time: its peak kilobytes appended to the file memory.
peak() {
  local dir=$1 memory=$2
  shift 2
  (cd "$dir" && /usr/bin/time -f "%M" -o "$work/peak" "$@" >/dev/null 2>"$work/run.err") ||
    { echo "failed: $*" >&2; cat "$work/run.err" >&2; exit 1; }
  tail -n 1 "$work/peak" >> "$memory"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for side in veq peer; do
  : > "$work/$side.times"
  : > "$work/$side.memory"
done
# Each side in turn: a warm-up run that also gives the peak memory, then its
# timed runs back to back, so that neither side is timed on the caches the
# other just left behind.
peak "$work/veq" "$work/veq.memory" "${veq_cmd[@]}"
for ((i = 0; i < runs; ++i)); do
  timed "$work/veq" "$work/veq.times" "${veq_cmd[@]}"
done
peak "$work/peer" "$work/peer.memory" "${peer_cmd[@]}"
for ((i = 0; i < runs; ++i)); do
  timed "$work/peer" "$work/peer.times" "${peer_cmd[@]}"
done

veq_wall=$(median < "$work/veq.times")
peer_wall=$(median < "$work/peer.times")
veq_kb=$(sort -n "$work/veq.memory" | tail -n 1)
peer_kb=$(sort -n "$work/peer.memory" | tail -n 1)
echo "IDL: $modules modules, $(wc -c < "$idl") bytes; $runs timed runs each after one warm-up"
printf '%-40s %10s %12s\n' "command" "median s" "peak KB"
printf '%-40s %10s %12s\n' "veqidl -S $arena -s \"$emitters\"" "$veq_wall" "$veq_kb"
printf '%-40s %10s %12s\n' "omniidl -bcxx" "$peer_wall" "$peer_kb"
awk -v a="$peer_wall" -v b="$veq_wall" 'BEGIN { if (b > 0) printf "omniidl / veqidl (median wall): %.1f\n", a / b }'
