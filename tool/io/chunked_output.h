// SPDX-License-Identifier: LGPL-2.1-or-later
// Output for bulk bytes: small writes (one packet's payload each) are
// collected into chunks of 256 KiB, and each whole chunk goes to the stream
// in one write whose result is checked. A chunk that size stays in the
// CPU's second-level cache beside the reader's window, so appending to it
// does not wait on memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fixed_copy.h"

namespace ormex::tool {

class ChunkedOutput {
 public:
  static constexpr size_t kChunkSize = size_t(1) << 18;

  explicit ChunkedOutput(FILE* out);

  // Appends bytes; writes the chunk out whenever it fills. False once a
  // write has failed; nothing is written after that.
  bool Put(const uint8_t* data, size_t size) {
    if (size <= kChunkSize - used_) {
      if (size) std::memcpy(chunk_.get() + used_, data, size);
      used_ += size;
      return true;
    }
    return PutSlow(data, size);
  }

  // The same for a packet's payload, when readable >= kPacketBytes bytes
  // may be read from data: one copy of a fixed size, whose bytes past size
  // land in the chunk's slack and are overwritten by the next Put.
  static constexpr size_t kPacketBytes = 188;
  bool PutPayload(const uint8_t* data, size_t size, size_t readable) {
    if (size <= kPacketBytes && readable >= kPacketBytes && used_ + size <= kChunkSize) {
      CopyFixed<kPacketBytes>(chunk_.get() + used_, data);
      used_ += size;
      return true;
    }
    return Put(data, size);
  }

  // Writes what is left and flushes the stream. False when any write
  // failed; cause() then says why.
  bool Finish();
  const std::string& cause() const { return cause_; }
  // Bytes put so far, written or not.
  int64_t bytes() const { return written_ + int64_t(used_); }

 private:
  bool PutSlow(const uint8_t* data, size_t size);
  bool WriteChunk();
  bool Fail();

  FILE* out_;
  std::unique_ptr<uint8_t[]> chunk_;  // kChunkSize and the slack; left unset
  size_t used_ = 0;
  int64_t written_ = 0;
  bool failed_ = false;
  std::string cause_;
};

}  // namespace ormex::tool
