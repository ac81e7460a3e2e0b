// A HostIo over a real file. Reads go through a 256 KiB window, so the
// plug-in's one read per packet is a memcpy; positions are 64-bit, so files
// past 4 GiB work in a 32-bit process. Nothing is mapped: the whole file
// would not fit into a 32-bit address space.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <ormex/host_io.h>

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
  int32_t Read(void* buffer, int32_t size);
  int32_t Seek(int64_t offset, int32_t origin);
  int64_t Tell() const { return pos_; }
  int64_t Size() const { return size_; }
  int32_t SetReadMode(int32_t mode);
  int32_t readMode() const { return mode_; }

  // Number of times the window was (re)filled from the file.
  int64_t fills() const { return fills_; }

  // Where the last read began and where it ended (start + bytes read).
  int64_t lastReadStart() const { return lastReadStart_; }
  int64_t lastReadEnd() const { return lastReadEnd_; }

 private:
  // Read's path through refills, large reads and the end of the file.
  int32_t ReadSlow(void* buffer, int32_t size);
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
  std::vector<uint8_t> window_;
  int64_t windowStart_ = 0;
  int64_t windowLength_ = 0;
  int32_t mode_ = 0;
  int64_t fills_ = 0;
  int64_t lastReadStart_ = 0;
  int64_t lastReadEnd_ = 0;
};

}  // namespace ormex::tool
