// SPDX-License-Identifier: LGPL-2.1-or-later
// The in-memory HostIo of the tests, the benchmark and the fuzzers: over
// bytes it holds or bytes the caller keeps (no copy), recording every call
// unless told not to, with faults to inject.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <ormex/host_io.h>

namespace ormex::test {

struct IoCall {
  enum Kind { Read, Seek, Tell, Size, SetReadMode } kind;
  int64_t arg1;    // Read: size; Seek: offset; SetReadMode: mode
  int64_t arg2;    // Seek: origin
  int64_t result;  // what the call returned
  int64_t position;  // file position after the call
};

class MemoryIo {
 public:
  explicit MemoryIo(std::vector<uint8_t> data = {});
  // Over size bytes at bytes, which must outlive every use; data() is then
  // empty.
  MemoryIo(const uint8_t* bytes, size_t size);

  // A HostIo whose handle is this object; every member is set.
  HostIo io();

  std::vector<uint8_t>& data() { return data_; }
  // The file's bytes, held or viewed.
  const uint8_t* bytes() const { return view_ ? view_ : data_.data(); }
  int64_t size() const { return view_ ? viewSize_ : int64_t(data_.size()); }
  int64_t position() const { return pos_; }
  int32_t readMode() const { return mode_; }
  void setReadMode(int32_t mode) { mode_ = mode; }

  // Every call in order; clearCalls() forgets them.
  const std::vector<IoCall>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  // Room for n calls, so that recording them allocates nothing (for tests
  // that count or fail allocations).
  void reserveCalls(size_t n) { calls_.reserve(n); }
  size_t count(IoCall::Kind kind) const;
  // Total bytes delivered by read calls.
  int64_t bytesRead() const { return bytesRead_; }
  // Calls of every kind, and reads and seeks made while the read mode was
  // not 0; counted whether recorded or not.
  int64_t callCount() const { return callCount_; }
  int64_t movesOutsideMode0() const { return movesOutsideMode0_; }

  // false: calls are counted but not kept (a benchmark's or a fuzzer's
  // file, read millions of times).
  bool recordCalls = true;

  // Faults. A read never delivers bytes at or beyond shortReadAt (it comes up
  // short there); failSeekAfter N makes every seek after the first N fail
  // (result -1, position unchanged); seeks before the start always fail with
  // -1; sizeOverride makes size() lie; failTell makes tell() return -1.
  int64_t shortReadAt = -1;
  int64_t failSeekAfter = -1;
  int64_t sizeOverride = -1;
  bool failTell = false;

 private:
  static int32_t ORMEX_CDECL Read(void* h, void* buffer, int32_t size);
  static int32_t ORMEX_CDECL SeekFn(void* h, int64_t offset, int32_t origin);
  static int64_t ORMEX_CDECL TellFn(void* h);
  static int64_t ORMEX_CDECL SizeFn(void* h);
  static int32_t ORMEX_CDECL SetReadModeFn(void* h, int32_t mode);

  void Record(const IoCall& call);

  std::vector<uint8_t> data_;
  const uint8_t* view_ = nullptr;
  int64_t viewSize_ = 0;
  int64_t pos_ = 0;
  int64_t callCount_ = 0;
  int64_t movesOutsideMode0_ = 0;
  int32_t mode_ = 7;  // something neither 0 nor 1, so restores are visible
  int64_t bytesRead_ = 0;
  size_t seeks_ = 0;
  std::vector<IoCall> calls_;
};

}  // namespace ormex::test
