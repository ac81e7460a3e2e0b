// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tests/support/memory_io.h"

#include <algorithm>
#include <cstring>

namespace ormex::test {

namespace {

// Serves an in-memory file through a table of C callbacks. io() stores the object's own address as
// the handle and each callback casts it back here, so the object must stay alive and in place
// while that HostIo is in use. The callbacks share one position, one read mode and one call log.
// Fault fields are read at call time, so a test may change them between calls.
MemoryIo& Self(void* h) { return *static_cast<MemoryIo*>(h); }

}  // namespace

MemoryIo::MemoryIo(std::vector<uint8_t> data) : data_(std::move(data)) {}

MemoryIo::MemoryIo(const uint8_t* bytes, size_t size) : view_(bytes), viewSize_(int64_t(size)) {}

void MemoryIo::Record(const IoCall& call) {
  ++callCount_;
  if (recordCalls) calls_.push_back(call);
}

HostIo MemoryIo::io() {
  HostIo io{};
  io.handle = this;
  io.read = &MemoryIo::Read;
  io.seek = &MemoryIo::SeekFn;
  io.tell = &MemoryIo::TellFn;
  io.size = &MemoryIo::SizeFn;
  io.setReadMode = &MemoryIo::SetReadModeFn;
  return io;
}

size_t MemoryIo::count(IoCall::Kind kind) const {
  return size_t(std::count_if(calls_.begin(), calls_.end(), [kind](const IoCall& c) { return c.kind == kind; }));
}

int32_t ORMEX_CDECL MemoryIo::Read(void* h, void* buffer, int32_t size) {
  // Also the benchmark's host read, so the path without a record is short.
  MemoryIo& m = Self(h);
  ++m.callCount_;
  if (m.mode_ != 0) ++m.movesOutsideMode0_;
  int32_t result = -1;
  if (size >= 0) {
    int64_t end = m.size();
    // With 100 bytes, shortReadAt 30 and position 20, a read of 20 sees end 30 and delivers 10.
    if (m.shortReadAt >= 0 && m.shortReadAt < end) end = m.shortReadAt;
    // A seek may leave the position past the end; without the clamp the count would go negative
    // and move the position back.
    const int64_t left = end > m.pos_ ? end - m.pos_ : 0;
    const int32_t n = left < size ? int32_t(left) : size;
    if (n > 0) std::memcpy(buffer, m.bytes() + m.pos_, size_t(n));
    m.pos_ += n;
    m.bytesRead_ += n;
    result = n;
  }
  if (m.recordCalls) m.calls_.push_back({IoCall::Read, size, 0, result, m.pos_});
  return result;
}

int32_t ORMEX_CDECL MemoryIo::SeekFn(void* h, int64_t offset, int32_t origin) {
  MemoryIo& m = Self(h);
  if (m.mode_ != 0) ++m.movesOutsideMode0_;
  // Compared before the increment: failSeekAfter 2 passes the seeks numbered 0 and 1 and fails
  // from number 2 on. Failed seeks count too.
  const bool failed = m.failSeekAfter >= 0 && int64_t(m.seeks_) >= m.failSeekAfter;
  ++m.seeks_;
  int32_t result = -1;
  int64_t target = offset;
  // A target that no 64-bit position can hold fails like one before the start.
  const bool reachable = origin == 0 || (origin == 1 && !__builtin_add_overflow(m.pos_, offset, &target));
  if (!failed && reachable && target >= 0) {
    m.pos_ = target;
    result = 0;
  }
  m.Record({IoCall::Seek, offset, origin, result, m.pos_});
  return result;
}

int64_t ORMEX_CDECL MemoryIo::TellFn(void* h) {
  MemoryIo& m = Self(h);
  const int64_t result = m.failTell ? -1 : m.pos_;
  m.Record({IoCall::Tell, 0, 0, result, m.pos_});
  return result;
}

int64_t ORMEX_CDECL MemoryIo::SizeFn(void* h) {
  MemoryIo& m = Self(h);
  const int64_t result = m.sizeOverride >= 0 ? m.sizeOverride : m.size();
  m.Record({IoCall::Size, 0, 0, result, m.pos_});
  return result;
}

int32_t ORMEX_CDECL MemoryIo::SetReadModeFn(void* h, int32_t mode) {
  MemoryIo& m = Self(h);
  // The old mode is the return value, so a caller can put it back later.
  const int32_t previous = m.mode_;
  m.mode_ = mode;
  m.Record({IoCall::SetReadMode, mode, 0, previous, m.pos_});
  return previous;
}

}  // namespace ormex::test
