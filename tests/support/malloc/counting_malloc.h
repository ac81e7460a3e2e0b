// SPDX-License-Identifier: LGPL-2.1-or-later
// malloc and friends for a whole program: a binary that compiles
// counting_malloc.cpp in (and exports its symbols to the libraries it loads)
// has every heap allocation counted, of the plug-in, Vellum, libstdc++ and
// anything else alike, and can have any one of them refused. Not in a
// sanitizer build, where the sanitizer owns malloc.
#pragma once
#include <cstdint>

namespace ormex::test {

struct MallocCounts {
  uint64_t calls = 0;      // allocations made: malloc, calloc, realloc, memalign-style
  int64_t liveBlocks = 0;  // blocks allocated and not yet freed
  int64_t liveBytes = 0;   // their usable sizes
  int64_t peakBytes = 0;   // highest liveBytes since the last MallocResetPeak
};

MallocCounts MallocSnapshot();
void MallocResetPeak();

// Asked before every allocation while set: true refuses it (null, ENOMEM).
// It must not allocate.
void SetMallocRefusal(bool (*refuse)());

// False in a sanitizer build: nothing here is counted or refused.
bool MallocReplaced();

}  // namespace ormex::test
