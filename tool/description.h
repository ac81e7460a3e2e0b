// SPDX-License-Identifier: LGPL-2.1-or-later
// The file's description as GetFileInfo gives it, held for one command, and
// what the commands ask of it: is a PID a described stream, which PIDs are.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace ormex::tool {

// The error for a file the plug-in refused: a transport stream without a
// stream it can describe, or no transport stream at all. Returns 1.
int NotDescribedError(FileReader& reader, const std::string& file);

class Description {
 public:
  explicit Description(Session& session) : session_(session) {}
  ~Description();
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;

  // GetFileInfo on the session's file. Returns 0, or the exit status after
  // printing the error.
  int Load();
  const MediaFileInfo& info() const { return *info_; }

 private:
  Session& session_;
  MediaFileInfo* info_ = nullptr;
};

// The programs, or a program's streams, as far as the counts and pointers
// agree (a negative count or a null array is empty).
template <typename T>
int32_t Count(int32_t count, const T* array) {
  return (count > 0 && array) ? count : 0;
}

// The video or audio stream with this PID, searched as the demuxer does:
// programs in order, video before audio. Null when there is none.
const StreamInfo* FindMediaStream(const MediaFileInfo& info, int32_t pid);

// Every video and audio PID, in that order, each once.
std::vector<uint32_t> MediaPids(const MediaFileInfo& info);

// The first stream whose duration is only an estimate (the demuxer then
// refuses time seeks on it), or null.
const StreamInfo* FirstEstimatedStream(const MediaFileInfo& info);

// 0 when pid is a described video or audio stream. Otherwise reports it in
// one line that lists the file's video and audio PIDs and returns 1: the
// demuxer has no bounds or time stamps to give for any other PID.
int RequireMediaPid(const std::string& file, const MediaFileInfo& info, int32_t pid);

// "0x1A3".
std::string Hex(uint32_t value);

}  // namespace ormex::tool
