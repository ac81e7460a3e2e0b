// SPDX-License-Identifier: LGPL-2.1-or-later
// Transport files whose time stamps jump, wrap or restart, and what the
// demuxer delivers for them when it reads from the start.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "probe/probe.h"
#include "tests/support/ts_writer.h"

namespace ormex::test {

constexpr uint16_t kTimelineVideo = 0x101;
constexpr uint16_t kTimelineAudio = 0x102;
constexpr uint16_t kTimelineLateAudio = 0x103;
constexpr uint64_t kFrameTicks = 3600;  // 25 frames a second

// A run of frames on one clock: the first frame's stamp (33 bits, taken
// modulo 2^33) and how many frames follow it one frame apart.
struct Segment {
  uint64_t firstPts;
  int frames;
};

struct TimelineShape {
  std::vector<Segment> segments;
  bool audio = true;
  bool video = true;
  int fillPerFrame = 100;      // null packets after each frame's PES
  double audioStopsAt = 1.0;   // the share of all frames that carry audio
  bool phantomPid = false;     // one stray MPEG-2 video PES on PID 0x1F0 near the start
  int lateAudioFrom = -1;      // a second audio stream, 0x103, from this frame on
};

Bytes MakeTimelineFile(const TimelineShape& shape);

// PES starts per stream in the file (one per frame it carries).
int FramesOf(const TimelineShape& shape, uint16_t pid);

// The first and last stamps (100 ns) the demuxer delivers per PID when it
// reads the whole file from the start with the given description.
struct DeliveredSpan {
  int64_t first = -1;
  int64_t last = -1;
  int64_t Span() const { return last - first; }
};
std::map<uint32_t, DeliveredSpan> DeliveredFromStart(const Bytes& file, MediaFileInfo* description, int32_t packetSize,
                                                     int32_t startOffset);

}  // namespace ormex::test
