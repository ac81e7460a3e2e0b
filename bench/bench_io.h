// SPDX-License-Identifier: LGPL-2.1-or-later
// libavformat's side of the benchmark's in-memory file: an AVIOContext over
// the same bytes the plug-in reads through the tests' MemoryIo.
#pragma once
#include <cstdint>
#include <vector>

struct AVIOContext;

namespace ormex::bench {

struct MemSource {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t pos = 0;
};

// An AVIOContext reading src with read_packet and seek (AVSEEK_SIZE too).
// Free it with FreeMemAvio.
AVIOContext* NewMemAvio(MemSource* src);
void FreeMemAvio(AVIOContext** ctx);

}  // namespace ormex::bench
