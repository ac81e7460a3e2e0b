#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the benchmark (if needed), generates its inputs and writes BENCHMARKS.md.
#
#   bench/run.sh                 full run: 1 GiB generated file, an MPEG-2 + MP2 file from ffmpeg,
#                                the baseline build beside this one, 7 repetitions
#   bench/run.sh --smoke         a few seconds: 4 MiB file, 1 repetition, no baseline, no ffmpeg
#   bench/run.sh --tool-only     only the host tool against ffmpeg/ffprobe (whole processes); prints the
#                                table and writes it to build/bench/BENCHMARKS.tool.md
#   bench/run.sh --latency       only the worst single call of each operation on damaged files (1 GiB each,
#                                made under build/bench/latency-data), this build and the baseline; prints
#                                the tables and writes them to build/bench/BENCHMARKS.latency.md
# Options: --build-dir DIR (default build/bench), --out FILE, --size MIB,
#          --reps N, --seeks N, --pair-runs N, --no-build, --input FILE (use this file instead),
#          --baseline REV (the build measured beside this one, default 8fb06ae), --no-baseline,
#          --mpeg2 FILE (use this MPEG-2 file instead of making one with ffmpeg).
# The MPEG-2 file and the tool pair need ffmpeg and ffprobe (scripts/setup.sh --tools).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
smoke=0 size="" reps="" seeks="" out="" nobuild=0 input="" toolonly=0 pairruns="" latency=0
baseline="8fb06ae" mpeg2=""
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --tool-only) toolonly=1 ;;
    --latency) latency=1 ;;
    --build-dir) build="$2"; shift ;;
    --out) out="$2"; shift ;;
    --size) size="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    --seeks) seeks="$2"; shift ;;
    --pair-runs) pairruns="$2"; shift ;;
    --input) input="$2"; shift ;;
    --baseline) baseline="$2"; shift ;;
    --no-baseline) baseline="" ;;
    --mpeg2) mpeg2="$2"; shift ;;
    --no-build) nobuild=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$smoke" = 1 ]; then
  size="${size:-4}" reps="${reps:-1}" seeks="${seeks:-10}" warmup=0 baseline=""
  out="${out:-$build/BENCHMARKS.smoke.md}"
elif [ "$toolonly" = 1 ]; then
  out="${out:-$build/BENCHMARKS.tool.md}"
elif [ "$latency" = 1 ]; then
  size="${size:-1024}" out="${out:-$build/BENCHMARKS.latency.md}"
else
  size="${size:-1024}" reps="${reps:-7}" seeks="${seeks:-50}" warmup=1
  out="${out:-$root/BENCHMARKS.md}"
fi
pairruns="${pairruns:-11}"

if [ "$nobuild" = 0 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake" >/dev/null
  fi
  cmake --build "$build" --target ormex ormex_tool ormex_bench ormex_bench_gen ormex_latency ormex_joint_cost >/dev/null
fi

# The MPEG-2 + MP2 file from ffmpeg's own muxer: 100 s of 720x576 video at
# 8 Mb/s and 192 kb/s stereo audio, about 105 MB. Never committed.
ffmpeg_args=(-nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 100 -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M
  -bufsize 1835k -g 12 -c:a mp2 -b:a 192k -ac 2 -f mpegts)
if [ -z "$mpeg2" ] && [ "$smoke" = 0 ] && [ "$latency" = 0 ]; then
  if command -v ffmpeg >/dev/null; then
    mkdir -p "$build/bench-data"
    mpeg2="$build/bench-data/ffmpeg_mpeg2_mp2.ts"
    [ -s "$mpeg2" ] || ffmpeg "${ffmpeg_args[@]}" -y "$mpeg2" >&2
  else
    echo "run.sh: no ffmpeg (scripts/setup.sh --tools): no MPEG-2 file, no tool pair" >&2
  fi
fi

if [ "$toolonly" = 1 ]; then
  "$build/bin/ormex_bench" --tool-only --mpeg2 "$mpeg2" --tool "$build/bin/ormex" --pair-runs "$pairruns" \
    --out "$out" 2>"$build/bench.log" || { cat "$build/bench.log" >&2; exit 1; }
  cat "$out"
  exit 0
fi

# The baseline: the plug-in as it was at REV, built from that commit's own
# sources, loaded beside this one.
baseline_args=()
if [ -n "$baseline" ]; then
  rev="$(git -C "$root" rev-parse --short "$baseline^{commit}")"
  bsrc="$build/baseline-$rev/src" bbuild="$build/baseline-$rev/build"
  if [ ! -f "$bbuild/bin/libormex.so" ]; then
    rm -rf "$bsrc" && mkdir -p "$bsrc"
    git -C "$root" archive "$rev" | tar -x -C "$bsrc"
    cmake -S "$bsrc" -B "$bbuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$bsrc/cmake/i686-linux-gnu.cmake" \
      -DORMEX_TESTS=OFF >/dev/null
    cmake --build "$bbuild" --target ormex >/dev/null
  fi
  baseline_args=(--baseline "$bbuild/bin/libormex.so" --baseline-label "commit $rev")
fi
if [ "$latency" = 1 ]; then
  # One process per build; the plug-ins print their tables to standard output.
  "$build/bin/ormex_latency" --plugin "$build/bin/libormex.so" --label "this build" --size "$size" \
    --data-dir "$build/latency-data" --out "$out.now" >/dev/null 2>"$build/latency.log" ||
    { cat "$build/latency.log" >&2; exit 1; }
  if [ -n "$baseline" ]; then
    "$build/bin/ormex_latency" --plugin "$bbuild/bin/libormex.so" --label "baseline: commit $rev" --size "$size" \
      --data-dir "$build/latency-data" --out "$out.base" >/dev/null 2>>"$build/latency.log" ||
      { cat "$build/latency.log" >&2; exit 1; }
  fi
  {
    echo "## Latency: the worst single call on damaged files"
    echo
    echo "Each file is about $size MiB of one program, MPEG-2-shaped video at 8 Mbit/s (25 frames/s, PAT and PMT" \
      "every 12 frames) and MP2 audio at 192 kbit/s, with one kind of damage: one video PES stamped 3 s early or" \
      "1000 s late half-way, video and audio (A/V splice) or only the video jumping 600 s ahead half-way, a PAT" \
      "naming a PMT that is never sent, a PMT without any PAT, or 60 % of the file in zeros between packets (the" \
      "time stamps go on across it). Over the host tool's file \`HostIo\` (a 256 KiB window), from the page" \
      "cache; a player has about 40 ms per video frame. Command: \`bench/run.sh --latency${baseline:+ --baseline $baseline}\`" \
      "(files made by \`ormex_latency\` under build/bench/latency-data)."
    echo
    cat "$out.now"
    if [ -f "$out.base" ]; then echo; cat "$out.base"; fi
  } >"$out"
  rm -f "$out.now" "$out.base"
  cat "$out"
  exit 0
fi

mpeg2_args=()
[ -n "$mpeg2" ] && mpeg2_args=(--mpeg2 "$mpeg2")

if [ -z "$input" ]; then
  mkdir -p "$build/bench-data"
  input="$build/bench-data/generated_${size}MiB.ts"
  # The input is never committed; it is remade when missing.
  [ -s "$input" ] || "$build/bin/ormex_bench_gen" "$input" "$size" 3 >&2
fi

# The plug-in prints every PAT and PMT to standard output; the tables go to $out.
"$build/bin/ormex_bench" --input "$input" --samples "$root/tests/data/samples" \
  --plugin "$build/bin/libormex.so" --tool "$build/bin/ormex" \
  --reps "$reps" --warmup "$warmup" --seeks "$seeks" --pair-runs "$pairruns" \
  "${baseline_args[@]}" "${mpeg2_args[@]}" --out "$out.tmp" >/dev/null 2>"$build/bench.log" ||
  { cat "$build/bench.log" >&2; rm -f "$out.tmp"; exit 1; }
{
  cat "$out.tmp"
  if [ -x "$build/bin/ormex_joint_cost" ]; then
    echo
    "$build/bin/ormex_joint_cost" $([ "$smoke" = 1 ] && echo --smoke)
  fi
  echo
  echo "Command: \`bench/run.sh$([ "$smoke" = 1 ] && echo " --smoke")\` (input made by \`ormex_bench_gen FILE $size 3\`:" \
    "3 programs of H.264 128x96 I_PCM frames, 25 frames/s, ~18.6 KB each, and AAC-LC ADTS every 21.3 ms)."
  if [ -n "$mpeg2" ]; then
    echo
    echo "The MPEG-2 file: \`ffmpeg ${ffmpeg_args[*]} FILE\`."
  fi
  if [ -n "$baseline" ]; then
    echo
    echo "The baseline build is the plug-in of commit $rev, built by this script from that commit's sources with" \
      "that commit's own build files; the two plug-ins are loaded side by side into one process."
  fi
  echo
  cat "$root/bench/per_packet_path.md"
  # The latency tables of the last --latency run, kept when the rest is remade.
  if [ "$smoke" = 0 ] && [ -f "$build/BENCHMARKS.latency.md" ]; then
    echo
    cat "$build/BENCHMARKS.latency.md"
  fi
} >"$out"
rm -f "$out.tmp"
echo "wrote $out" >&2
