#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the libFuzzer targets (clang, 32-bit, ASan + UBSan) against a
# libdvbpsi compiled from the same patched source with the same
# instrumentation, makes the seed corpora and runs every target. The build
# (ORMEX_FUZZ=ON) defines ORMEX_FUZZING_BUILD, which divides the plug-in's scan
# budgets (ts/scan_budgets.h) and changes nothing else; it also defines the
# conventional FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION, which stops any other
# build of the plug-in.
#   scripts/fuzz.sh --build       build only
#   scripts/fuzz.sh --smoke [SEC] replays fuzz/corpus/, then SEC (default 15) s per
#                                 target from the seeds; fails on any crash, leak or timeout
#   scripts/fuzz.sh --long [SEC]  SEC (default 1800) s, all targets at once with
#                                 ORMEX_FUZZ_JOBS (default: every core) fork workers
#                                 shared among them; keeps going after a find, then
#                                 minimises the grown corpus into fuzz/corpus/
#   scripts/fuzz.sh --coverage [DIR...]  replays fuzz/corpus/ (or the DIRs, one
#                                 per target, named after it) through a source-coverage
#                                 build and prints the PMT decoder's line counts
# Findings are left in build/fuzz/findings/<target>/ (crash-*, leak-*, timeout-*),
# each target's output in build/fuzz/<target>.log, the figures of a long run in
# build/fuzz/figures.txt (appended). ORMEX_FUZZ_FLAGS adds libFuzzer flags, ORMEX_FUZZ_TARGETS
# picks targets (e.g. "pes_sync_fuzzer").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

mode="${1:---smoke}"
seconds="${2:-}"
build="${ORMEX_FUZZ_DIR:-build/fuzz}"
targets=(${ORMEX_FUZZ_TARGETS:-probe_fuzzer demux_fuzzer pes_sync_fuzzer})
kept="$root/fuzz/corpus"
san="address,undefined"

case "$mode" in
  --coverage) exec "$root/fuzz/coverage.sh" "${@:2}" ;;
  --build) ;;
  --smoke) seconds="${seconds:-15}" ;;
  --long) seconds="${seconds:-1800}" ;;
  *) echo "usage: scripts/fuzz.sh [--build | --smoke [SECONDS] | --long [SECONDS] | --coverage [DIR...]]" >&2; exit 2 ;;
esac

# libdvbpsi from the same patched source, with coverage and sanitizers.
deps="$(third_party/libdvbpsi/build.sh fuzz)"

# A build folder made with other flags (an older script) is made afresh.
flags="-g -O1 -fsanitize=fuzzer-no-link,$san -fno-sanitize-recover=all -fno-omit-frame-pointer"
flags+=" -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
if [ "$(cat "$build/.flags" 2>/dev/null)" != "$flags" ]; then
  rm -rf "$build"
fi
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-fsanitize=$san" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Debug -DORMEX_FUZZ=ON \
      -DORMEX_DVBPSI_PREFIX="$deps" >/dev/null
  echo "$flags" >"$build/.flags"
fi
cmake --build "$build" --target probe_fuzzer demux_fuzzer pes_sync_fuzzer ormex_fuzz_seeds

# Seed corpora: the writer's files (clean and damaged) plus the bundled samples.
seeds="$build/seeds"
rm -rf "$seeds"
"$build/bin/ormex_fuzz_seeds" "$seeds" tests/data/samples/*.ts tests/data/samples/*.m2ts

[ "$mode" = "--build" ] && exit 0

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# Whole files up to 256 KiB: room for every divided bound (ts/scan_budgets.h).
max_len_of() { [ "$1" = pes_sync_fuzzer ] && echo 8192 || echo 262144; }

jobs="${ORMEX_FUZZ_JOBS:-$(nproc)}"
# Workers per target, by weight: the demuxer target is the slowest, the
# parser and searches target the fastest.
weight_of() { case "$1" in demux_fuzzer) echo 3 ;; probe_fuzzer) echo 2 ;; *) echo 1 ;; esac; }
workers_of() {
  local total=0 t n
  for t in "${targets[@]}"; do total=$(( total + $(weight_of "$t") )); done
  n=$(( jobs * $(weight_of "$1") / total ))
  echo $(( n < 1 ? 1 : n ))
}

run() {
  local t="$1" corpus="$build/corpus/$1" out="$build/findings/$1"
  local common=(-timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$t")" -close_fd_mask=3
    -artifact_prefix="$out/")
  mkdir -p "$out"
  if [ "$mode" = "--smoke" ]; then
    # The kept corpus once through, then a fixed time from the seeds alone
    # (a fresh corpus each time, so the pass takes the same time every run).
    corpus="$build/corpus-smoke/$t"
    rm -rf "$corpus" && mkdir -p "$corpus"
    {
      if [ -d "$kept/$t" ]; then
        "$build/bin/$t" "$kept/$t" -runs=0 "${common[@]}" || return 1
      fi
      "$build/bin/$t" "$corpus" "$seeds/$t" -max_total_time="$seconds" -print_final_stats=1 "${common[@]}" \
        ${ORMEX_FUZZ_FLAGS:-}
    } >"$build/$t.log" 2>&1
  else
    # stdout carries the table printouts and stderr the log sink's lines:
    # closed (libFuzzer keeps its own reports).
    mkdir -p "$corpus"
    local from=("$seeds/$t")
    [ -d "$kept/$t" ] && from+=("$kept/$t")
    "$build/bin/$t" "$corpus" "${from[@]}" -fork="$(workers_of "$t")" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$seconds" "${common[@]}" ${ORMEX_FUZZ_FLAGS:-} >"$build/$t.log" 2>&1
  fi
}

# Executions, rate, coverage and corpus of a run, from libFuzzer's last
# status line ("#N ... cov: C ft: F corp: K/S exec/s: R", in fork mode
# "#N: cov: C ft: F corp: K exec/s R").
figures() {
  local t="$1" line
  line="$(grep -E '^#[0-9]+: cov: |^#[0-9]+[[:space:]]+(INITED|NEW|REDUCE|pulse|DONE|RELOAD)' "$build/$t.log" | tail -n1)"
  local execs cov ft corp rate
  execs="$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$line")"
  cov="$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$line")"
  ft="$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$line")"
  corp="$(sed -nE 's/.*corp: ([0-9]+(\/[0-9]+[a-zA-Z]*)?).*/\1/p' <<<"$line")"
  rate="$(sed -nE 's/.*exec\/s:? ([0-9]+).*/\1/p' <<<"$line")"
  if [ "$mode" = "--long" ] && [ -n "$execs" ] && [ "$elapsed" -gt 0 ]; then
    # Fork mode reports the last job's rate; the run's own is the total over the time.
    rate="$(( execs / elapsed )) (last job ${rate:-?})"
  fi
  echo "$t: executions ${execs:-?}, exec/s ${rate:-?}, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?}"
}

failed=0
pids=()
start=$(date +%s)
for t in "${targets[@]}"; do
  if [ "$mode" = "--long" ]; then
    run "$t" & pids+=($!)
  else
    run "$t" || { failed=1; echo "FAIL: $t (see $build/$t.log)" >&2; }
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { failed=1; echo "FAIL: ${targets[$i]} (see $build/${targets[$i]}.log)" >&2; }
done
elapsed=$(( $(date +%s) - start ))

if [ "$mode" = "--long" ]; then
  # The grown corpus minimised into fuzz/corpus/<target>: the smallest inputs
  # that keep its edges (hit counts aside), cut to 32 KiB, which still holds
  # a forward scan's packets and the end scan's; a few MB in all.
  for t in "${targets[@]}"; do
    fresh="$build/corpus-kept/$t"
    rm -rf "$fresh" && mkdir -p "$fresh"
    from=("$build/corpus/$t")
    [ -d "$kept/$t" ] && from+=("$kept/$t")
    "$build/bin/$t" -merge=1 -use_counters=0 "$fresh" "${from[@]}" -max_len=32768 -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=3 >"$build/$t.merge.log" 2>&1 || { failed=1; echo "FAIL: merging $t" >&2; continue; }
    rm -rf "${kept:?}/$t" && mkdir -p "$kept" && mv "$fresh" "$kept/$t"
  done
  {
    echo "$(date -u '+%F %T') long run of ${elapsed} s, ${jobs} workers"
    for t in "${targets[@]}"; do
      echo "$(figures "$t"), kept $(ls "$kept/$t" | wc -l) files / $(du -sk "$kept/$t" | cut -f1) KiB"
    done
  } | tee -a "$build/figures.txt"
else
  for t in "${targets[@]}"; do figures "$t"; done
fi
for t in "${targets[@]}"; do
  ls "$build/findings/$t" 2>/dev/null | sed "s|^|  finding: $build/findings/$t/|"
done
exit $failed
