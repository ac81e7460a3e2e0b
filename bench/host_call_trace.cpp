/*
 * Records host calls on their way to an in-memory source and plays a recorded list back through a
 * HostIo. The table from io() carries the recorder as its handle, so each static callback casts it
 * back, appends an entry and forwards with the inner handle. The recorder must therefore outlive
 * the tables it hands out.
 */
#include "bench/host_call_trace.h"

namespace ormex::bench {

HostIo HostCallRecorder::io() {
  HostIo io{};
  io.handle = this;
  io.read = &Read;
  io.seek = &Seek;
  io.tell = &Tell;
  io.size = &Size;
  io.setReadMode = &SetReadMode;
  return io;
}

int32_t ORMEX_CDECL HostCallRecorder::Read(void* h, void* buffer, int32_t size) {
  auto* r = static_cast<HostCallRecorder*>(h);
  // The size asked for is kept, not the count returned, so a short read is replayed with the same
  // request.
  r->calls_.push_back(HostCall{HostCall::Read, size, 0});
  return r->inner_.read(r->inner_.handle, buffer, size);
}

int32_t ORMEX_CDECL HostCallRecorder::Seek(void* h, int64_t offset, int32_t origin) {
  auto* r = static_cast<HostCallRecorder*>(h);
  r->calls_.push_back(HostCall{HostCall::Seek, origin, offset});
  return r->inner_.seek(r->inner_.handle, offset, origin);
}

int64_t ORMEX_CDECL HostCallRecorder::Tell(void* h) {
  auto* r = static_cast<HostCallRecorder*>(h);
  r->calls_.push_back(HostCall{HostCall::Tell, 0, 0});
  return r->inner_.tell(r->inner_.handle);
}

int64_t ORMEX_CDECL HostCallRecorder::Size(void* h) {
  auto* r = static_cast<HostCallRecorder*>(h);
  r->calls_.push_back(HostCall{HostCall::Size, 0, 0});
  return r->inner_.size(r->inner_.handle);
}

int32_t ORMEX_CDECL HostCallRecorder::SetReadMode(void* h, int32_t mode) {
  auto* r = static_cast<HostCallRecorder*>(h);
  r->calls_.push_back(HostCall{HostCall::SetReadMode, mode, 0});
  return r->inner_.setReadMode(r->inner_.handle, mode);
}

int64_t ReplayHostCalls(const std::vector<HostCall>& calls, HostIo io, uint8_t* scratch) {
  int64_t delivered = 0;
  for (const HostCall& c : calls) {
    switch (c.op) {
      case HostCall::Read: {
        const int32_t n = io.read(io.handle, scratch, c.value);
        if (n > 0) delivered += n;
        break;
      }
      case HostCall::Seek: io.seek(io.handle, c.offset, c.value); break;
      // The low bit of the position joins the sum, as the size's does below, so the total can
      // exceed the bytes read by one per such call.
      case HostCall::Tell: delivered += io.tell(io.handle) & 1; break;
      case HostCall::Size: delivered += io.size(io.handle) & 1; break;
      case HostCall::SetReadMode: io.setReadMode(io.handle, c.value); break;
    }
  }
  return delivered;
}

}  // namespace ormex::bench
