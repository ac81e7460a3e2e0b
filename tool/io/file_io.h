// SPDX-License-Identifier: LGPL-2.1-or-later
// A HostIo over a real file. Reads go through a 256 KiB window, so the
// plug-in's one read per packet is a memcpy; positions are 64-bit, so files
// past 4 GiB work in a 32-bit process. Nothing is mapped: the whole file
// would not fit into a 32-bit address space.
#pragma once
#include <cstdint>
#include <string>
#include <memory>
#include <ormex/host_io.h>

#include "fixed_copy.h"

namespace ormex::tool {

class FileReader {
 public:
  // Small enough to stay in the CPU's second-level cache between refills (a
  // packet read is then a copy from cache), large enough that a cold file
  // is read in few, long requests.
  static constexpr int32_t kWindowSize = 256 << 10;

  FileReader();
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens a regular file for reading. Anything else (a directory, a FIFO, a
  // device) is refused before it is opened, so nothing blocks. Returns an
  // empty string, or the cause ("cannot open (...)", "not a regular file").
  std::string Open(const std::string& path);
  bool isOpen() const;

  // A HostIo whose handle is this reader; every member is set.
  HostIo io();

  // The HostIo operations. seek: origin 0 from the start, 1 from the current
  // position, 2 from the end; a target before the start fails with -1 and
  // leaves the position; a target past the end succeeds and reads there
  // return 0.
  int32_t Read(void* buffer, int32_t size) {
    // The common case, one packet unit from inside the window, is a copy of
    // a fixed size: a few moves instead of a call into memcpy's size
    // dispatch. Everything else takes the slow path.
    if (size <= ahead_ && buffer) {
      uint8_t* dst = static_cast<uint8_t*>(buffer);
      if (size == 188)
        CopyFixed<188>(dst, cursor_);
      else if (size == 192)
        CopyFixed<192>(dst, cursor_);
      else if (size == 204)
        CopyFixed<204>(dst, cursor_);
      else
        return ReadSlow(buffer, size);
      return Advance(size, dst);
    }
    return ReadSlow(buffer, size);
  }
  int32_t Seek(int64_t offset, int32_t origin);
  int64_t Tell() const { return pos_; }
  int64_t Size() const { return size_; }
  int32_t SetReadMode(int32_t mode);
  int32_t readMode() const { return mode_; }

  // Number of times the window was (re)filled from the file.
  int64_t fills() const { return fills_; }

  // Where the last read began and where it ended (start + bytes read).
  int64_t lastReadStart() const { return lastReadStart_; }
  int64_t lastReadEnd() const { return lastReadStart_ + lastReadSize_; }

  // Reads into [buffer, buffer + size) (a host's packet buffer) are also
  // remembered apart from all others: where the last of them began and
  // ended, whatever was read elsewhere since. Both are 0 before the first.
  void WatchBuffer(const void* buffer, size_t size) {
    watched_ = reinterpret_cast<uintptr_t>(buffer);
    watchedSize_ = size;
  }
  int64_t watchedReadStart() const { return watchedReadStart_; }
  int64_t watchedReadEnd() const { return watchedReadStart_ + watchedReadSize_; }

 private:
  // The end of a read from inside the window.
  int32_t Advance(int32_t size, const void* dst) {
    cursor_ += size;
    ahead_ -= size;
    lastReadStart_ = pos_;
    lastReadSize_ = size;
    NoteWatched(dst, size);
    pos_ += size;
    return size;
  }
  // Records a read of size bytes from lastReadStart_ into dst when dst lies
  // in the watched buffer.
  void NoteWatched(const void* dst, int32_t size) {
    if (reinterpret_cast<uintptr_t>(dst) - watched_ < watchedSize_) {
      watchedReadStart_ = lastReadStart_;
      watchedReadSize_ = size;
    }
  }
  // Read's path through refills, large reads and the end of the file.
  // Kept out of line: the packet path stays short.
  [[gnu::noinline]] int32_t ReadSlow(void* buffer, int32_t size);
  int32_t ReadThrough(uint8_t* dst, int32_t size);
  // Points cursor_ and ahead_ at pos_ in the window, after anything but a
  // read from inside it moved the position or the window.
  void Locate();
  // Reads up to n bytes at offset; returns the count, 0 at the end, -1 on error.
  int64_t ReadAt(int64_t offset, uint8_t* dst, int64_t n);
  void Close();

#ifdef _WIN32
  void* file_ = nullptr;
#else
  int fd_ = -1;
#endif
  int64_t size_ = 0;
  int64_t pos_ = 0;
  // The window's storage, and its start on a page boundary (where the file
  // system copies fastest). Left unset: only what the file gave is read.
  std::unique_ptr<uint8_t[]> windowStorage_;
  uint8_t* window_ = nullptr;
  int64_t windowStart_ = 0;
  int64_t windowLength_ = 0;
  // The window's bytes from pos_ on: where they are and how many (0 when pos_
  // is outside the window).
  const uint8_t* cursor_ = nullptr;
  int32_t ahead_ = 0;
  int32_t mode_ = 0;
  int64_t fills_ = 0;
  int64_t lastReadStart_ = 0;
  int32_t lastReadSize_ = 0;
  uintptr_t watched_ = 0;
  size_t watchedSize_ = 0;
  int64_t watchedReadStart_ = 0;
  int32_t watchedReadSize_ = 0;
};

}  // namespace ormex::tool
