// SPDX-License-Identifier: LGPL-2.1-or-later
#include "description.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace ormex::tool {

// info_ stays null until Load succeeds, so a Description that was never loaded, or whose file was
// refused, releases nothing. The session is held by reference and used here, so it has to outlive
// this object.
Description::~Description() {
  if (info_) session_.plugin.mfiRelease(info_);
}

namespace {

// Whether the file starts with a run of packets (sync byte 0x47 every 188,
// 192 or 204 bytes): a transport stream, whatever it carries.
bool StartsLikeTransportStream(FileReader& reader) {
  constexpr int32_t kLook = 8192;
  // Eight units of the largest size span 1632 bytes, so even the latest start offset (203) leaves
  // a full run well inside kLook.
  constexpr int kRun = 8;
  std::vector<uint8_t> head(size_t(kLook), 0);
  const int64_t at = reader.Tell();
  if (reader.Seek(0, 0) != 0) return false;
  const int32_t got = reader.Read(head.data(), kLook);
  // The probe shares the session's reader, so it puts the position back where it found it.
  reader.Seek(at, 0);
  if (got <= 0) return false;
  for (int32_t unit : {188, 192, 204}) {
    for (int32_t start = 0; start < unit && start < got; ++start) {
      // Counts the sync positions that lie inside the bytes read, rounding up because a cut-off
      // last packet still shows its first byte. With got 400, unit 188 and start 0 this gives 3
      // (offsets 0, 188, 376), so the index below stays under got.
      const int32_t packets = std::min<int32_t>(kRun, (got - start + unit - 1) / unit);
      int32_t k = 0;
      while (k < packets && head[size_t(start + k * unit)] == 0x47) ++k;
      // A short file may hold fewer than eight packets, but one 0x47 alone proves no spacing,
      // hence at least two.
      if (packets >= 2 && k == packets) return true;
    }
  }
  return false;
}

}  // namespace

int NotDescribedError(FileReader& reader, const std::string& file) {
  if (StartsLikeTransportStream(reader))
    return FileError(file, "a transport stream, but without a stream the plug-in can describe");
  return FileError(file, "not a transport stream");
}

// info() dereferences info_ unchecked, so it may be called only after this has returned 0.
int Description::Load() {
  info_ = session_.plugin.fileInfo->getFileInfo(session_.reader.io());
  if (!info_) return NotDescribedError(session_.reader, session_.file);
  return 0;
}

// The result points into info's own arrays and is valid only as long as that description is.
const StreamInfo* FindMediaStream(const MediaFileInfo& info, int32_t pid) {
  for (int32_t p = 0; p < Count(info.programCount, info.programs); ++p) {
    const ProgramInfo& prog = info.programs[p];
    for (int32_t i = 0; i < Count(prog.videoStreamCount, prog.videoStreams); ++i)
      if (prog.videoStreams[i].pid == uint32_t(pid)) return &prog.videoStreams[i];
    for (int32_t i = 0; i < Count(prog.audioStreamCount, prog.audioStreams); ++i)
      if (prog.audioStreams[i].pid == uint32_t(pid)) return &prog.audioStreams[i];
  }
  return nullptr;
}

// Two lists keep the video PIDs of all programs ahead of any audio PID. Programs with video 0x100,
// audio 0x101 and video 0x200, audio 0x101 give 0x100, 0x200, 0x101: the shared audio PID is
// dropped the second time.
std::vector<uint32_t> MediaPids(const MediaFileInfo& info) {
  std::vector<uint32_t> video, audio;
  for (int32_t p = 0; p < Count(info.programCount, info.programs); ++p) {
    const ProgramInfo& prog = info.programs[p];
    for (int32_t i = 0; i < Count(prog.videoStreamCount, prog.videoStreams); ++i)
      video.push_back(prog.videoStreams[i].pid);
    for (int32_t i = 0; i < Count(prog.audioStreamCount, prog.audioStreams); ++i)
      audio.push_back(prog.audioStreams[i].pid);
  }
  std::vector<uint32_t> all;
  for (const auto* list : {&video, &audio})
    for (uint32_t pid : *list)
      if (std::find(all.begin(), all.end(), pid) == all.end()) all.push_back(pid);
  return all;
}

const StreamInfo* FirstEstimatedStream(const MediaFileInfo& info) {
  for (int32_t p = 0; p < Count(info.programCount, info.programs); ++p) {
    const ProgramInfo& prog = info.programs[p];
    for (int32_t i = 0; i < Count(prog.videoStreamCount, prog.videoStreams); ++i)
      if (prog.videoStreams[i].flags & ORMEX_STREAM_DURATION_ESTIMATED) return &prog.videoStreams[i];
    for (int32_t i = 0; i < Count(prog.audioStreamCount, prog.audioStreams); ++i)
      if (prog.audioStreams[i].flags & ORMEX_STREAM_DURATION_ESTIMATED) return &prog.audioStreams[i];
  }
  return nullptr;
}

int RequireMediaPid(const std::string& file, const MediaFileInfo& info, int32_t pid) {
  if (FindMediaStream(info, pid)) return 0;
  std::string list;
  for (uint32_t p : MediaPids(info)) list += (list.empty() ? "" : ", ") + Hex(p);
  return FileError(file, "PID " + Hex(uint32_t(pid)) + " (" + std::to_string(pid) +
                             ") matches no video or audio stream; the file's video and audio PIDs are " +
                             (list.empty() ? std::string("none") : list));
}

// The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator, so buf never truncates.
std::string Hex(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%" PRIX32, value);
  return buf;
}

}  // namespace ormex::tool
