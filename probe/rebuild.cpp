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

void CarryStream(ProgramInfo* to, const StreamInfo& old) {
  StreamInfo* s = MFIAddStream(to, old.mediaType, old.pid, old.fourCC);
  if (s) std::memcpy(s, &old, sizeof(StreamInfo));
}

// A program enters the new description with the first stream it keeps, so a
// program that keeps none is left out, subpictures and all.
MediaFileInfo* Rebuild(MediaFileInfo* old, bool (*keep)(const StreamInfo&)) {
  MediaFileInfo* info = MFICreate();
  info->duration = old->duration;
  info->containerFourCC = old->containerFourCC;
  info->bitRate = old->bitRate;
  CopyText(info->formatName, old->formatName);
  CopyText(info->formatDescription, old->formatDescription);

  for (int32_t i = 0; i < old->programCount; ++i) {
    const ProgramInfo& from = old->programs[i];
    ProgramInfo* to = nullptr;
    auto carry = [&](const StreamInfo& s) {
      if (!keep(s)) return;
      if (!to) {
        to = MFIAddProgram(info, from.programNumber, from.pmtPid);
        to->duration = from.duration;
        to->bitRate = from.bitRate;
      }
      CarryStream(to, s);
    };
    for (int32_t v = 0; v < from.videoStreamCount; ++v) carry(from.videoStreams[v]);
    for (int32_t a = 0; a < from.audioStreamCount; ++a) carry(from.audioStreams[a]);
    if (!to) continue;
    for (int32_t k = 0; k < from.subPicStreamCount; ++k) {
      const SubPicStreamInfo& sub = from.subPicStreams[k];
      SubPicStreamInfo* copy = MFIAddSubPicStream(to, sub.mediaType, sub.pid, sub.fourCC);
      if (copy) std::memcpy(copy, &sub, sizeof(SubPicStreamInfo));
    }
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
