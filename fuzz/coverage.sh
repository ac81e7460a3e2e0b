#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Source-based coverage (llvm-cov) of the probe and demux fuzz targets over a
# corpus: builds them and libdvbpsi (same patched source) with clang's
# -fprofile-instr-generate in build/fuzz-cov, replays each target's corpus once
# and prints the line counts of the PMT decoder's program descriptor loop, so
# that one sees how often a program_info_length beyond its section reached
# the decoder (the count of the line that cuts it at the payload end).
#   fuzz/coverage.sh [DIR...]   DIRs named after their target (…/probe_fuzzer,
#                               …/demux_fuzzer); default fuzz/corpus/<target>
# Needs llvm-14 (scripts/setup.sh --tools). Reached through scripts/fuzz.sh --coverage.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${ORMEX_FUZZ_COV_DIR:-build/fuzz-cov}"
for tool in llvm-profdata-14 llvm-cov-14; do
  command -v "$tool" >/dev/null || { echo "coverage.sh: $tool missing (scripts/setup.sh --tools)" >&2; exit 1; }
done

dirs=("$@")
[ "${#dirs[@]}" -gt 0 ] || dirs=(fuzz/corpus/probe_fuzzer fuzz/corpus/demux_fuzzer)

deps="$(third_party/libdvbpsi/build.sh cov)"
if [ ! -f "$build/build.ninja" ]; then
  flags="-g -O1 -fprofile-instr-generate -fcoverage-mapping -fsanitize=fuzzer-no-link"
  CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-fprofile-instr-generate" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Debug -DORMEX_FUZZ=ON -DORMEX_TESTS=OFF -DORMEX_DVBPSI_PREFIX="$deps" >/dev/null
fi
pmt_c="$root/.deps/libdvbpsi-patched/src/tables/pmt.c"

for dir in "${dirs[@]}"; do
  t="$(basename "$dir")"
  cmake --build "$build" --target "$t" >/dev/null
  rm -f "$build/$t".profraw
  LLVM_PROFILE_FILE="$build/$t.profraw" "$build/bin/$t" "$dir" -runs=0 -max_len=262144 -timeout=60 \
    -rss_limit_mb=2048 -close_fd_mask=3 >"$build/$t.cov.log" 2>&1
  llvm-profdata-14 merge -sparse "$build/$t.profraw" -o "$build/$t.profdata"
  llvm-cov-14 show "$build/bin/$t" -instr-profile="$build/$t.profdata" "$pmt_c" >"$build/$t.pmt.txt"
  # The program descriptor loop: from its comment to the elementary streams'.
  loop="$(sed -n '/\/\* - PMT descriptors \*\//,/\/\* - ESs \*\//p' "$build/$t.pmt.txt")"
  decoded="$(grep -m1 'p_byte = p_section->p_payload_start + 4;' <<<"$loop" | cut -d'|' -f2 | tr -d ' ')"
  cut_at_end="$(grep -m1 'p_end = p_section->p_payload_end;' <<<"$loop" | cut -d'|' -f2 | tr -d ' ')"
  echo "$t: $(ls "$dir" | wc -l) inputs from $dir; PMT sections decoded ${decoded:-0}," \
       "program_info_length cut at the section's end ${cut_at_end:-0} times"
  echo "$loop" | sed 's/^/    /'
  # The other length checks of the patches: how often each rejected a section.
  src="$root/.deps/libdvbpsi-patched/src"
  llvm-cov-14 show "$build/bin/$t" -instr-profile="$build/$t.profdata" "$src/psi.c" "$pmt_c" >"$build/$t.checks.txt"
  for what in '"invalid section (section_length' '"invalid section (section_number' '"section too short'; do
    line="$(grep -m1 -F "$what" "$build/$t.checks.txt" || true)"
    echo "    rejected by ${what#\"}...: $(cut -d'|' -f2 <<<"$line" | tr -d ' ') times"
  done
done
