// SPDX-License-Identifier: LGPL-2.1-or-later
// 64-bit file offsets in the 32-bit Linux build.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include "platform.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ormex::tool {
namespace {

FileReader* Self(void* handle) { return static_cast<FileReader*>(handle); }

int32_t ORMEX_CDECL IoRead(void* h, void* buffer, int32_t size) { return Self(h)->Read(buffer, size); }
int32_t ORMEX_CDECL IoSeek(void* h, int64_t offset, int32_t origin) { return Self(h)->Seek(offset, origin); }
int64_t ORMEX_CDECL IoTell(void* h) { return Self(h)->Tell(); }
int64_t ORMEX_CDECL IoSize(void* h) { return Self(h)->Size(); }
int32_t ORMEX_CDECL IoSetReadMode(void* h, int32_t mode) { return Self(h)->SetReadMode(mode); }

// Window refills start on a 4 KiB boundary.
constexpr int64_t kAlign = 4096;

#ifndef _WIN32
std::string OpenCause(int err) {
  switch (err) {
    case ENOENT: return "cannot open (no such file or directory)";
    case EACCES: return "cannot open (permission denied)";
    case ENOTDIR: return "cannot open (a part of the path is not a folder)";
    default: return std::string("cannot open (") + std::strerror(err) + ")";
  }
}

std::string KindCause(mode_t mode) {
  if (S_ISDIR(mode)) return "not a regular file (a directory)";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  return "not a regular file";
}
#else
std::string OpenCause(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return "cannot open (no such file or directory)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "cannot open (permission denied)";
    default: return "cannot open (error " + std::to_string(err) + ")";
  }
}
#endif

}  // namespace

FileReader::FileReader() = default;

FileReader::~FileReader() { Close(); }

#ifdef _WIN32

bool FileReader::isOpen() const { return file_ != nullptr; }

void FileReader::Close() {
  if (file_) CloseHandle(file_);
  file_ = nullptr;
  windowStart_ = windowLength_ = 0;
  Locate();
}

std::string FileReader::Open(const std::string& path) {
  Close();
  std::wstring wide = Widen(path);
  // Looked at before opening: directories and devices are refused unopened.
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return OpenCause(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "not a regular file (a directory)";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "not a regular file (a device)";
  // Mostly read front to back: the cache manager reads ahead further.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenCause(GetLastError());
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return "not a regular file";
  }
  file_ = h;
  size_ = size.QuadPart;
  pos_ = 0;
  windowStart_ = windowLength_ = 0;
  Locate();
  return std::string();
}

int64_t FileReader::ReadAt(int64_t offset, uint8_t* dst, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    OVERLAPPED at = {};
    uint64_t where = uint64_t(offset + done);
    at.Offset = DWORD(where & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(where >> 32);
    DWORD chunk = DWORD(std::min<int64_t>(n - done, 1 << 30));
    DWORD got = 0;
    if (!ReadFile(file_, dst + done, chunk, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

#else

bool FileReader::isOpen() const { return fd_ >= 0; }

void FileReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  windowStart_ = windowLength_ = 0;
  Locate();
}

std::string FileReader::Open(const std::string& path) {
  Close();
  // Looked at before opening: opening a FIFO or a device could block.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return OpenCause(errno);
  if (!S_ISREG(st.st_mode)) return KindCause(st.st_mode);
  // O_NONBLOCK in case the name was swapped for a FIFO since; it means
  // nothing for a regular file, which fstat confirms.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return OpenCause(errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return KindCause(st.st_mode);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Mostly read front to back: the kernel reads ahead further. Only a hint.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  size_ = int64_t(st.st_size);
  pos_ = 0;
  windowStart_ = windowLength_ = 0;
  Locate();
  return std::string();
}

int64_t FileReader::ReadAt(int64_t offset, uint8_t* dst, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd_, dst + done, size_t(n - done), off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

#endif

HostIo FileReader::io() {
  HostIo io = {};
  io.handle = this;
  io.read = &IoRead;
  io.seek = &IoSeek;
  io.tell = &IoTell;
  io.size = &IoSize;
  io.setReadMode = &IoSetReadMode;
  return io;
}

void FileReader::Locate() {
  int64_t offset = pos_ - windowStart_;
  if (offset >= 0 && offset < windowLength_) {
    cursor_ = window_ + offset;
    ahead_ = int32_t(windowLength_ - offset);
  } else {
    cursor_ = nullptr;
    ahead_ = 0;
  }
}

int32_t FileReader::ReadSlow(void* buffer, int32_t size) {
  lastReadStart_ = pos_;
  int32_t done = isOpen() && buffer && size > 0 ? ReadThrough(static_cast<uint8_t*>(buffer), size) : 0;
  lastReadSize_ = done;
  NoteWatched(buffer, done);
  Locate();
  return done;
}

int32_t FileReader::ReadThrough(uint8_t* dst, int32_t size) {
  int32_t done = 0;
  while (done < size && pos_ < size_) {
    int64_t windowEnd = windowStart_ + windowLength_;
    if (pos_ >= windowStart_ && pos_ < windowEnd) {
      int32_t n = int32_t(std::min<int64_t>(windowEnd - pos_, size - done));
      std::memcpy(dst + done, window_ + (pos_ - windowStart_), size_t(n));
      done += n;
      pos_ += n;
      continue;
    }
    int32_t want = size - done;
    if (want >= kWindowSize) {
      // Large reads go straight into the caller's buffer.
      int64_t got = ReadAt(pos_, dst + done, want);
      if (got <= 0) break;
      done += int32_t(got);
      pos_ += got;
      if (got < want) break;
      continue;
    }
    // Refill. The end locator steps backwards through the file: a miss just
    // before the window centres the new window on the position, so those
    // steps hit too; any other miss starts the window at the position.
    int64_t start = pos_;
    if (windowLength_ > 0 && pos_ < windowStart_ && pos_ >= windowStart_ - kWindowSize)
      start = std::max<int64_t>(0, pos_ + want - kWindowSize / 2);
    start -= start % kAlign;
    if (!window_) {
      windowStorage_.reset(new uint8_t[kWindowSize + kAlign]);
      window_ = windowStorage_.get() + (kAlign - reinterpret_cast<uintptr_t>(windowStorage_.get()) % kAlign) % kAlign;
    }
    int64_t got = ReadAt(start, window_, kWindowSize);
    ++fills_;
    windowStart_ = start;
    windowLength_ = got > 0 ? got : 0;
    if (pos_ >= windowStart_ + windowLength_) break;  // the file ended early or a read failed
  }
  return done;
}

int32_t FileReader::Seek(int64_t offset, int32_t origin) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = pos_; break;
    case 2: base = size_; break;
    default: return -1;
  }
  // Overflow-safe: a target past INT64_MAX is refused like one before the start.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  pos_ = base + offset;
  Locate();
  return 0;
}

int32_t FileReader::SetReadMode(int32_t mode) {
  int32_t previous = mode_;
  mode_ = mode;
  return previous;
}

}  // namespace ormex::tool
