// The byte sources of the benchmark: a HostIo over memory, a HostIo over a
// file with a read buffer (what a real host does), and an AVIOContext over
// the same memory for libavformat.
#pragma once
#include <cstdint>
#include <vector>
#include <ormex/host_io.h>

struct AVIOContext;

namespace ormex::bench {

struct MemSource {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t pos = 0;
  int32_t mode = 0;
};

// The handle is the MemSource, which must outlive every use.
HostIo MemHostIo(MemSource* src);

class BufferedFile {
 public:
  explicit BufferedFile(const char* path, int32_t bufferSize = 65536);
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  HostIo io();

 private:
  static int32_t ORMEX_CDECL Read(void* h, void* buffer, int32_t size);
  static int32_t ORMEX_CDECL Seek(void* h, int64_t offset, int32_t origin);
  static int64_t ORMEX_CDECL Tell(void* h);
  static int64_t ORMEX_CDECL Size(void* h);
  static int32_t ORMEX_CDECL SetReadMode(void* h, int32_t mode);

  int fd_ = -1;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  int64_t bufStart_ = 0;  // file offset of buf_[0]
  int32_t bufLen_ = 0;
  int32_t mode_ = 0;
  std::vector<uint8_t> buf_;
};

// An AVIOContext reading src with read_packet and seek (AVSEEK_SIZE too).
// Free it with FreeMemAvio.
AVIOContext* NewMemAvio(MemSource* src);
void FreeMemAvio(AVIOContext** ctx);

}  // namespace ormex::bench
