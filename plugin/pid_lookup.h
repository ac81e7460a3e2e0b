// SPDX-License-Identifier: LGPL-2.1-or-later
// PID lookups over a media description, shared by the demuxer and the probe.
#pragma once
#include <ormex/media_info.h>

namespace ormex {

// Programs in order, video before audio in each; subpictures never. The PID
// is compared as a 16-bit value. A null description gives null.
StreamInfo* FindStreamByPid(const MediaFileInfo* info, uint32_t pid);

// StreamInfo.mediaType of the stream, else 1 for PID 0xBF, else 0.
int32_t StreamKindOfPid(const MediaFileInfo* info, uint32_t pid);

// The transport PIDs that some video or audio stream of a description
// carries, answered in one step: a scan over a description that does not
// change tests each packet here before it walks the programs. A PID for
// which Contains is false has no stream (FindStreamByPid gives null).
class StreamPidSet {
 public:
  explicit StreamPidSet(const MediaFileInfo* info);
  bool Contains(uint32_t pid) const { return pid < kPids && ((bits_[pid >> 5] >> (pid & 31)) & 1) != 0; }

 private:
  static constexpr uint32_t kPids = 8192;  // a transport PID has 13 bits
  uint32_t bits_[kPids / 32] = {};
};

}  // namespace ormex
