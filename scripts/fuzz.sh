#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, 32-bit, ASan + UBSan) against a
# libdvbpsi compiled from source with the same instrumentation, makes the seed
# corpora and runs every target.
#   scripts/fuzz.sh --build       build only
#   scripts/fuzz.sh --smoke       ~20 s per target, fails on any crash, leak or timeout
#   scripts/fuzz.sh --long [SEC]  SEC seconds per target (default 1800), all targets at once
# Findings are left in build/fuzz/findings/<target>/ (crash-*, leak-*, timeout-*),
# each target's output in build/fuzz/<target>.log. ORMEX_FUZZ_FLAGS adds
# libFuzzer flags (e.g. "-fork=2 -ignore_crashes=1" to keep going after a find).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

mode="${1:---smoke}"
seconds="${2:-}"
build="${ORMEX_FUZZ_DIR:-build/fuzz}"
deps="$root/.deps/fuzz32"
dvbpsi_src="$root/.deps/src/libdvbpsi-1.3.3"
targets=(probe_fuzzer demux_fuzzer pes_sync_fuzzer)
san="address,undefined"

# libdvbpsi with coverage and sanitizers, built once.
if [ ! -f "$deps/lib/libdvbpsi.a" ]; then
  [ -x "$dvbpsi_src/configure" ] || { echo "fuzz.sh: no libdvbpsi source in $dvbpsi_src (apt-get source libdvbpsi)" >&2; exit 1; }
  obj="$root/.deps/build-dvbpsi-fuzz32"
  rm -rf "$obj" && mkdir -p "$obj"
  (cd "$obj" &&
    "$dvbpsi_src/configure" --host=i686-linux-gnu --enable-static --disable-shared --enable-release \
      CC=clang CFLAGS="-m32 -g -O1 -fsanitize=fuzzer-no-link,$san -fno-sanitize-recover=all" LDFLAGS=-m32 \
      --prefix="$deps" >configure.log &&
    make -j"$(nproc)" -C src install >make.log)
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ \
  CFLAGS="-g -O1 -fsanitize=fuzzer-no-link,$san -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  CXXFLAGS="-g -O1 -fsanitize=fuzzer-no-link,$san -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  LDFLAGS="-fsanitize=$san" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Debug -DORMEX_FUZZ=ON \
      -DDVBPSI_INCLUDE_DIR="$deps/include" -DDVBPSI_LIBRARY="$deps/lib/libdvbpsi.a" >/dev/null
fi
cmake --build "$build" --target "${targets[@]}" ormex_fuzz_seeds

# Seed corpora: the writer's files plus the bundled samples.
seeds="$build/seeds"
rm -rf "$seeds"
"$build/bin/ormex_fuzz_seeds" "$seeds" tests/data/samples/*.ts tests/data/samples/*.m2ts

[ "$mode" = "--build" ] && exit 0

case "$mode" in
  --smoke) seconds="${seconds:-20}" ;;
  --long) seconds="${seconds:-1800}" ;;
  *) echo "usage: scripts/fuzz.sh [--build | --smoke | --long [SECONDS]]" >&2; exit 2 ;;
esac

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

run() {
  local t="$1" corpus="$build/corpus/$1" out="$build/findings/$1"
  # The smoke run starts from the seeds alone, so its time stays fixed; the
  # long run keeps and grows its corpus.
  if [ "$mode" = "--smoke" ]; then
    corpus="$build/corpus-smoke/$t"
    rm -rf "$corpus"
  fi
  local max_len=1048576
  [ "$t" = pes_sync_fuzzer ] && max_len=8192
  mkdir -p "$corpus" "$out"
  # stdout carries the table printouts and stderr the log sink's lines:
  # closed (libFuzzer keeps its own reports).
  "$build/bin/$t" "$corpus" "$seeds/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/" \
    ${ORMEX_FUZZ_FLAGS:-} >"$build/$t.log" 2>&1
}

failed=0
pids=()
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

for t in "${targets[@]}"; do
  stats="$(grep -E '^stat::(number_of_executed_units|peak_rss_mb)|cov: ' "$build/$t.log" | tail -3 | tr '\n' ' ')"
  echo "$t: $stats"
  ls "$build/findings/$t" 2>/dev/null | sed "s|^|  finding: $build/findings/$t/|"
done
exit $failed
