// Counts every heap allocation of the process (the plug-in, Vellum,
// libstdc++ and libavformat all go through malloc and friends, which this
// binary replaces).
#pragma once
#include <cstdint>

namespace ormex::bench {

struct AllocStats {
  uint64_t calls = 0;  // malloc, calloc, realloc, memalign-style calls
  int64_t live = 0;    // bytes currently allocated (usable sizes)
  int64_t peak = 0;    // highest live since the last reset
};

// Snapshot of the counters; ResetPeak sets peak to the current live bytes.
AllocStats AllocSnapshot();
void AllocResetPeak();

}  // namespace ormex::bench
