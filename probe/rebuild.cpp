// SPDX-License-Identifier: LGPL-2.1-or-later
// Rebuilding a description: a new one receives the wanted programs and
// streams, record for record, and the old one is released.
#include <cmath>
#include <cstring>
#include "probe/probe_context.h"

namespace ormex {
namespace {

template <size_t N>
void CopyText(char16_t (&to)[N], const char16_t (&from)[N]) {
  for (size_t i = 0; i < N; ++i) {
    to[i] = from[i];
    if (from[i] == 0) break;
  }
}

// False when the library cannot add a record.
bool CarryOver(const MediaFileInfo* old, MediaFileInfo* info, bool (*keep)(const StreamInfo&)) {
  info->duration = old->duration;
  info->containerFourCC = old->containerFourCC;
  info->bitRate = old->bitRate;
  CopyText(info->formatName, old->formatName);
  CopyText(info->formatDescription, old->formatDescription);

  for (int32_t i = 0; i < old->programCount; ++i) {
    const ProgramInfo& from = old->programs[i];
    ProgramInfo* to = nullptr;
    auto carry = [&](const StreamInfo& s) {
      if (!keep(s)) return true;
      if (!to) {
        to = MFIAddProgram(info, from.programNumber, from.pmtPid);
        if (!to) return false;
        to->duration = from.duration;
        to->bitRate = from.bitRate;
      }
      StreamInfo* copy = MFIAddStream(to, s.mediaType, s.pid, s.fourCC);
      if (!copy) return false;
      std::memcpy(copy, &s, sizeof(StreamInfo));
      return true;
    };
    for (int32_t v = 0; v < from.videoStreamCount; ++v)
      if (!carry(from.videoStreams[v])) return false;
    for (int32_t a = 0; a < from.audioStreamCount; ++a)
      if (!carry(from.audioStreams[a])) return false;
    if (!to) continue;
    for (int32_t k = 0; k < from.subPicStreamCount; ++k) {
      const SubPicStreamInfo& sub = from.subPicStreams[k];
      SubPicStreamInfo* copy = MFIAddSubPicStream(to, sub.mediaType, sub.pid, sub.fourCC);
      if (!copy) return false;
      std::memcpy(copy, &sub, sizeof(SubPicStreamInfo));
    }
  }
  return true;
}

// A program enters the new description with the first stream it keeps, so a
// program that keeps none is left out, subpictures and all. The old
// description is released either way; a rebuild the library cannot complete
// (a record it cannot add) gives null rather than a description short of
// streams.
MediaFileInfo* Rebuild(MediaFileInfo* old, bool (*keep)(const StreamInfo&)) {
  MediaFileInfo* info = MFICreate();
  if (info && !CarryOver(old, info, keep)) {
    MFIRelease(info);
    info = nullptr;
  }
  MFIRelease(old);
  return info;
}

bool KeepAll(const StreamInfo&) { return true; }

// A first time stamp (negative), or a closing one more than 1 ms later.
bool HasTimestamp(const StreamInfo& s) { return std::fabs(s.duration) > 0.001; }

}  // namespace

MediaFileInfo* DropProgramsWithoutStreams(MediaFileInfo* old) { return Rebuild(old, &KeepAll); }

MediaFileInfo* DropStreamsWithoutTimestamps(MediaFileInfo* old) { return Rebuild(old, &HasTimestamp); }

}  // namespace ormex
