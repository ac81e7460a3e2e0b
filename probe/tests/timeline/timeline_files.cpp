// SPDX-License-Identifier: LGPL-2.1-or-later
#include "probe/tests/timeline/timeline_files.h"
#include <memory>
#include "demux/demuxer.h"
#include "tests/support/memory_io.h"

namespace ormex::test {
namespace {

// Writes a transport file from a timeline shape and, separately, reads such a file through the
// demuxer to record the first and last stamp delivered for each PID. The writer and FramesOf share
// the same frame arithmetic, so tests can derive expected durations from the shape alone. Stamps
// are reduced modulo 2^33.
constexpr uint64_t kClock = uint64_t(1) << 33;
const Bytes kAccessUnit = {0, 0, 0, 1, 9, 0xF0};
const Bytes kAdts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
const Bytes kSequenceHeader = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13};

// The reduction lets a segment run across the wrap: starting at 2^33 - 450000, frame 125 adds 125
// * 3600 and is stamped 0.
void Timed(TsWriter& w, uint16_t pid, uint8_t streamId, uint64_t pts, const Bytes& payload) {
  PesFields f;
  f.streamId = streamId;
  f.pts = pts % kClock;
  w.Pes(pid, f, payload);
}

int TotalFrames(const TimelineShape& shape) {
  int n = 0;
  for (const Segment& s : shape.segments) n += s.frames;
  return n;
}

}  // namespace

// A PID that is neither video nor late audio gets the main audio's count. With 500 frames and
// audioStopsAt 0.3 that is 150; late audio from frame 200 of 300 has 100.
int FramesOf(const TimelineShape& shape, uint16_t pid) {
  const int total = TotalFrames(shape);
  if (pid == kTimelineVideo) return shape.video ? total : 0;
  if (pid == kTimelineLateAudio) return shape.lateAudioFrom >= 0 ? total - shape.lateAudioFrom : 0;
  return shape.audio ? int(total * shape.audioStopsAt) : 0;
}

Bytes MakeTimelineFile(const TimelineShape& shape) {
  TsWriter w;
  std::vector<EsEntry> streams;
  if (shape.video) streams.push_back({0x1B, kTimelineVideo, {}});
  if (shape.audio) streams.push_back({0x0F, kTimelineAudio, {}});
  if (shape.lateAudioFrom >= 0) streams.push_back({0x0F, kTimelineLateAudio, {}});
  WritePsi(w, streams, shape.video ? kTimelineVideo : kTimelineAudio);
  const int audioFrames = FramesOf(shape, kTimelineAudio);
  int frame = 0;
  for (const Segment& s : shape.segments) {
    // i restarts with each segment and sets the stamp, while frame runs on through the file and
    // decides which streams are present. With two segments of 150, frame 200 is i = 50 of the
    // second.
    for (int i = 0; i < s.frames; ++i, ++frame) {
      const uint64_t pts = s.firstPts + uint64_t(i) * kFrameTicks;
      if (shape.video) Timed(w, kTimelineVideo, 0xE0, pts, kAccessUnit);
      if (frame < audioFrames) Timed(w, kTimelineAudio, 0xC0, pts, kAdts);
      if (shape.lateAudioFrom >= 0 && frame >= shape.lateAudioFrom) Timed(w, kTimelineLateAudio, 0xC0, pts, kAdts);
      if (shape.phantomPid && frame == 20) Timed(w, 0x1F0, 0xE0, 1234567, kSequenceHeader);
      for (int k = 0; k < shape.fillPerFrame; ++k) w.Null();
    }
  }
  return w.bytes();
}

std::map<uint32_t, DeliveredSpan> DeliveredFromStart(const Bytes& file, MediaFileInfo* description, int32_t packetSize,
                                                     int32_t startOffset) {
  MemoryIo mem(file);
  Demuxer d;
  d.packetSize = packetSize;
  d.startOffset = startOffset;
  d.fileInfo = description;
  HostIo h = mem.io();
  h.seek(h.handle, startOffset, 0);
  mem.setReadMode(1);
  d.io = new HostIo(h);
  std::vector<uint8_t> buffer(size_t(2 * packetSize));
  PacketRecord r{};
  r.buffer = buffer.data();
  std::map<uint32_t, DeliveredSpan> spans;
  while (d.ReadPacket(&r, 0)) {
    // Records without a stamp are skipped, so a PID that never delivers one gets no entry in the
    // map.
    if (r.dts == -1) continue;
    DeliveredSpan& s = spans[uint32_t(r.pid)];
    if (s.first == -1) s.first = r.dts;
    // This is the latest stamp in delivery order, not the highest, so a backward jump left
    // unstitched would shrink the span or make it negative.
    s.last = r.dts;
  }
  d.fileInfo = nullptr;  // the caller's
  return spans;
}

}  // namespace ormex::test
