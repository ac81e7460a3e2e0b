// SPDX-License-Identifier: LGPL-2.1-or-later
#include "chunked_output.h"

#include <algorithm>
#include <cerrno>

namespace ormex::tool {

// The slack past kChunkSize takes PutPayload's fixed-size copy, which can start right up to the
// chunk's end and still writes all 188 bytes.
ChunkedOutput::ChunkedOutput(FILE* out) : out_(out), chunk_(new uint8_t[kChunkSize + kPacketBytes]) {}

bool ChunkedOutput::Fail() {
  if (!failed_) cause_ = errno ? std::strerror(errno) : "write error";
  failed_ = true;
  used_ = kChunkSize;  // a full chunk: every later Put takes the slow path and fails
  return false;
}

bool ChunkedOutput::WriteChunk() {
  if (failed_) return false;
  // Cleared so that Fail reports this write's error, not a stale one left by an earlier call.
  errno = 0;
  if (used_ && std::fwrite(chunk_.get(), 1, used_, out_) != used_) return Fail();
  written_ += int64_t(used_);
  used_ = 0;
  return true;
}

// Fills the chunk to the brim before writing it: with 100 bytes free, a 188-byte put copies 100,
// writes the chunk, then starts the next with 88.
bool ChunkedOutput::PutSlow(const uint8_t* data, size_t size) {
  while (size) {
    if (failed_) return false;
    size_t n = std::min(size, kChunkSize - used_);
    std::memcpy(chunk_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
    if (used_ == kChunkSize && !WriteChunk()) return false;
  }
  return !failed_;
}

bool ChunkedOutput::Finish() {
  if (!WriteChunk()) return false;
  errno = 0;
  if (std::fflush(out_) != 0 || std::ferror(out_)) return Fail();
  return true;
}

}  // namespace ormex::tool
