// SPDX-License-Identifier: LGPL-2.1-or-later
#include "plugin/pid_lookup.h"

namespace ormex {

StreamInfo* FindStreamByPid(const MediaFileInfo* info, uint32_t pid) {
  if (!info) return nullptr;
  // Only the argument is masked: 0x10100 looks for 0x100, while the stored PID is compared whole.
  const uint32_t want = pid & 0xFFFF;
  for (int32_t i = 0; i < info->programCount; ++i) {
    const ProgramInfo& p = info->programs[i];
    for (int32_t v = 0; v < p.videoStreamCount; ++v)
      if (p.videoStreams[v].pid == want) return &p.videoStreams[v];
    for (int32_t a = 0; a < p.audioStreamCount; ++a)
      if (p.audioStreams[a].pid == want) return &p.audioStreams[a];
  }
  return nullptr;
}

int32_t StreamKindOfPid(const MediaFileInfo* info, uint32_t pid) {
  // The stream lookup must come first, or a real stream on PID 0xBF would lose its own kind.
  if (const StreamInfo* s = FindStreamByPid(info, pid)) return int32_t(s->mediaType);
  return (pid & 0xFFFF) == 0xBF ? ORMEX_MEDIA_PRIVATE_STREAM_2 : ORMEX_MEDIA_NONE;
}

StreamPidSet::StreamPidSet(const MediaFileInfo* info) {
  // The bits start at zero, so a null description gives an empty set.
  if (!info) return;
  auto add = [this](uint32_t pid) {
    // PID 0x101 sets bit 1 of word 8. The bound keeps the index inside the array, and a repeated
    // PID sets the same bit again.
    if (pid < kPids) bits_[pid >> 5] |= 1u << (pid & 31);
  };
  for (int32_t i = 0; i < info->programCount; ++i) {
    const ProgramInfo& p = info->programs[i];
    for (int32_t v = 0; v < p.videoStreamCount; ++v) add(p.videoStreams[v].pid);
    for (int32_t a = 0; a < p.audioStreamCount; ++a) add(p.audioStreams[a].pid);
  }
}

}  // namespace ormex
