// The host-call floor of a probe: the exact sequence of HostIo calls one
// GetFileInfo makes, recorded once and made again with nothing in between.
#pragma once
#include <cstdint>
#include <vector>
#include <ormex/host_io.h>

#include "bench/bench_io.h"

namespace ormex::bench {

struct HostCall {
  enum Op : uint8_t { Read, Seek, Tell, Size, SetReadMode } op;
  int32_t value;   // read: bytes asked for; seek: origin; setReadMode: mode
  int64_t offset;  // seek: offset
};

// A HostIo over src that records every call before passing it on.
class HostCallRecorder {
 public:
  explicit HostCallRecorder(MemSource* src) : inner_(MemHostIo(src)) { calls_.reserve(1 << 16); }
  HostIo io();
  const std::vector<HostCall>& calls() const { return calls_; }

 private:
  static int32_t ORMEX_CDECL Read(void* h, void* buffer, int32_t size);
  static int32_t ORMEX_CDECL Seek(void* h, int64_t offset, int32_t origin);
  static int64_t ORMEX_CDECL Tell(void* h);
  static int64_t ORMEX_CDECL Size(void* h);
  static int32_t ORMEX_CDECL SetReadMode(void* h, int32_t mode);

  HostIo inner_;
  std::vector<HostCall> calls_;
};

// Makes the recorded calls again, in order, through io: reads of the same
// sizes into scratch (at least the largest read), the same seeks, tells,
// sizes and read-mode calls. Returns the bytes the reads delivered.
int64_t ReplayHostCalls(const std::vector<HostCall>& calls, HostIo io, uint8_t* scratch);

}  // namespace ormex::bench
