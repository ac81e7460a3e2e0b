#!/usr/bin/env bash
# Builds the benchmark (if needed), generates its input and writes BENCHMARKS.md.
#
#   bench/run.sh                 full run: 1 GiB generated file, 5 repetitions
#   bench/run.sh --smoke         a few seconds: 4 MiB file, 1 repetition
# Options: --build-dir DIR (default build/bench), --out FILE, --size MIB,
#          --reps N, --seeks N, --no-build, --input FILE (use this file instead).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
smoke=0 size="" reps="" seeks="" out="" nobuild=0 input=""
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --build-dir) build="$2"; shift ;;
    --out) out="$2"; shift ;;
    --size) size="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    --seeks) seeks="$2"; shift ;;
    --input) input="$2"; shift ;;
    --no-build) nobuild=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$smoke" = 1 ]; then
  size="${size:-4}" reps="${reps:-1}" seeks="${seeks:-10}" warmup=0
  out="${out:-$build/BENCHMARKS.smoke.md}"
else
  size="${size:-1024}" reps="${reps:-5}" seeks="${seeks:-50}" warmup=1
  out="${out:-$root/BENCHMARKS.md}"
fi

if [ "$nobuild" = 0 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake" >/dev/null
  fi
  cmake --build "$build" --target ormex ormex_tool ormex_bench ormex_bench_gen >/dev/null
fi

if [ -z "$input" ]; then
  mkdir -p "$build/bench-data"
  input="$build/bench-data/generated_${size}MiB.ts"
  # The input is never committed; it is remade when missing.
  [ -s "$input" ] || "$build/bin/ormex_bench_gen" "$input" "$size" 3 >&2
fi

# The plug-in prints every PAT and PMT to standard output; the tables go to $out.
"$build/bin/ormex_bench" --input "$input" --samples "$root/tests/data/samples" \
  --plugin "$build/bin/libormex.so" --tool "$build/bin/ormex" \
  --reps "$reps" --warmup "$warmup" --seeks "$seeks" --out "$out.tmp" >/dev/null 2>"$build/bench.log" ||
  { cat "$build/bench.log" >&2; rm -f "$out.tmp"; exit 1; }
{
  cat "$out.tmp"
  echo
  echo "Command: \`bench/run.sh$([ "$smoke" = 1 ] && echo " --smoke")\` (input made by \`ormex_bench_gen FILE $size 3\`:" \
    "3 programs of H.264 128x96 I_PCM frames, 25 frames/s, ~18.6 KB each, and AAC-LC ADTS every 21.3 ms)."
} >"$out"
rm -f "$out.tmp"
echo "wrote $out" >&2
