#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the whole tree 32-bit with AddressSanitizer + UndefinedBehaviorSanitizer
# (gcc by default, CC/CXX to choose another compiler) in build/asan, against a
# libdvbpsi instrumented the same way, and runs every test; the first report
# aborts its test, leaks included.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${ORMEX_ASAN_DIR:-build/asan}"
san="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"

# libdvbpsi compiled with the same instrumentation and compiler, so that a
# read past a section inside it is reported too.
dvbpsi="$(CC="${CC:-gcc}" third_party/libdvbpsi/build.sh asan)"
if [ ! -f "$build/build.ninja" ] ||
   ! grep -qx "ORMEX_DVBPSI_PREFIX:PATH=$dvbpsi" "$build/CMakeCache.txt"; then
  # Flags through the environment: -DCMAKE_CXX_FLAGS would replace the
  # toolchain file's -m32.
  CC="${CC:-gcc}" CXX="${CXX:-g++}" CFLAGS="$san" CXXFLAGS="$san" LDFLAGS="-fsanitize=address,undefined" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
      -DORMEX_DVBPSI_PREFIX="$dvbpsi" >/dev/null
fi
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# The benchmark replaces malloc and free with its own counters, which cannot
# sit on ASan's allocator; its timings would mean nothing here anyway.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E "^bench_"
