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
# `runs` times (default 5) after one warm-up; the script prints the median
# wall time and the largest peak memory of each, and their ratio.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
modules=300

veqidl="$build/bin/veqidl"
[ -x "$veqidl" ] || { echo "no $veqidl: build first" >&2; exit 2; }

if ! command -v omniidl >/dev/null 2>&1; then
  echo "installing omniidl" >&2
  apt-get update -qq >/dev/null && apt-get install -y -qq omniidl >/dev/null
fi
if [ ! -x /usr/bin/time ]; then
  apt-get install -y -qq time >/dev/null
fi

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
veq_cmd=(env LIBPATH="$build/lib" "$veqidl" -S "$arena" -s "$emitters" bench.idl)
peer_cmd=(omniidl -bcxx bench.idl)

# One run: wall seconds and peak kilobytes on the last line of the file.
measure() {
  local dir=$1 out=$2
  shift 2
  (cd "$dir" && /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>"$out.err") ||
    { echo "failed: $*" >&2; cat "$out.err" >&2; exit 1; }
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for side in veq peer; do
  : > "$work/$side.times"
  : > "$work/$side.memory"
done
measure "$work/veq" "$work/warm" "${veq_cmd[@]}"
measure "$work/peer" "$work/warm" "${peer_cmd[@]}"
for ((i = 0; i < runs; ++i)); do
  measure "$work/veq" "$work/one" "${veq_cmd[@]}"
  read -r wall kb < <(tail -n 1 "$work/one")
  echo "$wall" >> "$work/veq.times"; echo "$kb" >> "$work/veq.memory"
  measure "$work/peer" "$work/one" "${peer_cmd[@]}"
  read -r wall kb < <(tail -n 1 "$work/one")
  echo "$wall" >> "$work/peer.times"; echo "$kb" >> "$work/peer.memory"
done

veq_wall=$(median < "$work/veq.times")
peer_wall=$(median < "$work/peer.times")
veq_kb=$(sort -n "$work/veq.memory" | tail -n 1)
peer_kb=$(sort -n "$work/peer.memory" | tail -n 1)
echo "IDL: $modules modules, $(wc -c < "$idl") bytes; $runs runs each after one warm-up"
printf '%-40s %10s %12s\n' "command" "median s" "peak KB"
printf '%-40s %10s %12s\n' "veqidl -S $arena -s \"$emitters\"" "$veq_wall" "$veq_kb"
printf '%-40s %10s %12s\n' "omniidl -bcxx" "$peer_wall" "$peer_kb"
awk -v a="$peer_wall" -v b="$veq_wall" 'BEGIN { if (b > 0) printf "omniidl / veqidl (median wall): %.1f\n", a / b }'
