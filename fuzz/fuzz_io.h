// A HostIo over the fuzzer's bytes: nothing is copied, reads never go past
// the end, seeks before the start fail as a host's would.
#pragma once
#include <cstdint>
#include <cstring>
#include <ormex/host_io.h>

namespace ormex::fuzz {

class FuzzIo {
 public:
  FuzzIo(const uint8_t* data, size_t size) : data_(data), size_(int64_t(size)) {}

  HostIo io() {
    HostIo h{};
    h.handle = this;
    h.read = &Read;
    h.seek = &Seek;
    h.tell = &Tell;
    h.size = &Size;
    h.setReadMode = &SetReadMode;
    return h;
  }

  int32_t mode = 5;
  int64_t calls = 0;
  // Reads and seeks made while the host was in a read mode other than 0.
  int64_t movesOutsideMode0 = 0;

  int64_t position() const { return pos_; }
  int64_t size() const { return size_; }
  const uint8_t* data() const { return data_; }

 private:
  static FuzzIo& Self(void* h) { return *static_cast<FuzzIo*>(h); }

  static int32_t ORMEX_CDECL Read(void* h, void* buffer, int32_t size) {
    FuzzIo& f = Self(h);
    ++f.calls;
    if (f.mode != 0) ++f.movesOutsideMode0;
    if (size < 0) return -1;
    int64_t n = f.size_ - f.pos_;
    if (n < 0) n = 0;
    if (n > size) n = size;
    if (n > 0) std::memcpy(buffer, f.data_ + f.pos_, size_t(n));
    f.pos_ += n;
    return int32_t(n);
  }
  static int32_t ORMEX_CDECL Seek(void* h, int64_t offset, int32_t origin) {
    FuzzIo& f = Self(h);
    ++f.calls;
    if (f.mode != 0) ++f.movesOutsideMode0;
    int64_t target;
    if (origin == 0) {
      target = offset;
    } else if (origin == 1) {
      if (__builtin_add_overflow(f.pos_, offset, &target)) return -1;
    } else {
      return -1;
    }
    if (target < 0) return -1;
    f.pos_ = target;
    return 0;
  }
  static int64_t ORMEX_CDECL Tell(void* h) {
    ++Self(h).calls;
    return Self(h).pos_;
  }
  static int64_t ORMEX_CDECL Size(void* h) {
    ++Self(h).calls;
    return Self(h).size_;
  }
  static int32_t ORMEX_CDECL SetReadMode(void* h, int32_t m) {
    FuzzIo& f = Self(h);
    ++f.calls;
    const int32_t previous = f.mode;
    f.mode = m;
    return previous;
  }

  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

}  // namespace ormex::fuzz
