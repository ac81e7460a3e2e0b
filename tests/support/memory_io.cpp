#include "tests/support/memory_io.h"

#include <algorithm>
#include <cstring>

namespace ormex::test {

namespace {

MemoryIo& Self(void* h) { return *static_cast<MemoryIo*>(h); }

}  // namespace

MemoryIo::MemoryIo(std::vector<uint8_t> data) : data_(std::move(data)) {}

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
  MemoryIo& m = Self(h);
  int32_t result = -1;
  if (size >= 0) {
    int64_t end = int64_t(m.data_.size());
    if (m.shortReadAt >= 0) end = std::min(end, m.shortReadAt);
    const int64_t n = std::min<int64_t>(size, std::max<int64_t>(0, end - m.pos_));
    if (n > 0) std::memcpy(buffer, m.data_.data() + m.pos_, size_t(n));
    m.pos_ += n;
    m.bytesRead_ += n;
    result = int32_t(n);
  }
  m.calls_.push_back({IoCall::Read, size, 0, result, m.pos_});
  return result;
}

int32_t ORMEX_CDECL MemoryIo::SeekFn(void* h, int64_t offset, int32_t origin) {
  MemoryIo& m = Self(h);
  const bool failed = m.failSeekAfter >= 0 && int64_t(m.seeks_) >= m.failSeekAfter;
  ++m.seeks_;
  int32_t result = -1;
  if (!failed && (origin == 0 || origin == 1)) {
    const int64_t target = origin == 0 ? offset : m.pos_ + offset;
    if (target >= 0) {
      m.pos_ = target;
      result = 0;
    }
  }
  m.calls_.push_back({IoCall::Seek, offset, origin, result, m.pos_});
  return result;
}

int64_t ORMEX_CDECL MemoryIo::TellFn(void* h) {
  MemoryIo& m = Self(h);
  const int64_t result = m.failTell ? -1 : m.pos_;
  m.calls_.push_back({IoCall::Tell, 0, 0, result, m.pos_});
  return result;
}

int64_t ORMEX_CDECL MemoryIo::SizeFn(void* h) {
  MemoryIo& m = Self(h);
  const int64_t result = m.sizeOverride >= 0 ? m.sizeOverride : int64_t(m.data_.size());
  m.calls_.push_back({IoCall::Size, 0, 0, result, m.pos_});
  return result;
}

int32_t ORMEX_CDECL MemoryIo::SetReadModeFn(void* h, int32_t mode) {
  MemoryIo& m = Self(h);
  const int32_t previous = m.mode_;
  m.mode_ = mode;
  m.calls_.push_back({IoCall::SetReadMode, mode, 0, previous, m.pos_});
  return previous;
}

}  // namespace ormex::test
