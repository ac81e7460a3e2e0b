// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex_bench_gen FILE [MEGABYTES] [PROGRAMS]: writes the benchmark input.
#include <cstdio>
#include <cstdlib>

#include "bench/stream_gen.h"

// The exit status is 2 when no path is given, 1 when the file can't be written and 0 otherwise; an
// omitted argument leaves its GenOptions default in place.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [MEGABYTES] [PROGRAMS]\n", argv[0]);
    return 2;
  }
  ormex::bench::GenOptions options;
  // Fractions count: 0.5 gives 524288 bytes.
  if (argc > 2) options.targetBytes = int64_t(std::atof(argv[2]) * 1048576.0);
  if (argc > 3) options.programs = std::atoi(argv[3]);
  ormex::bench::GenResult r;
  if (!ormex::bench::GenerateFile(argv[1], options, &r)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %lld bytes, %lld packets, %.1f s, %d programs\n", argv[1], (long long)r.bytes,
              (long long)r.packets, r.seconds, options.programs);
  return 0;
}
