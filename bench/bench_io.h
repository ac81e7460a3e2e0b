// The in-memory byte sources of the benchmark: a HostIo for the plug-in and
// an AVIOContext for libavformat over the same bytes.
#pragma once
#include <cstdint>
#include <vector>
#include <ormex/host_io.h>

struct AVIOContext;

namespace ormex::bench {

struct MemSource {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t pos = 0;
  int32_t mode = 0;
};

// The handle is the MemSource, which must outlive every use.
HostIo MemHostIo(MemSource* src);

// An AVIOContext reading src with read_packet and seek (AVSEEK_SIZE too).
// Free it with FreeMemAvio.
AVIOContext* NewMemAvio(MemSource* src);
void FreeMemAvio(AVIOContext** ctx);

}  // namespace ormex::bench
