// SPDX-License-Identifier: LGPL-2.1-or-later
// Time stamps, durations and start offsets: the first time stamp of every
// stream from the start of the file, a later one from near its end, and the
// figures derived from them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>
#include "plugin/pid_lookup.h"
#include "probe/pid_bits.h"
#include "probe/probe_context.h"
#include "ts/pes.h"

namespace ormex {
namespace {

constexpr int kBackwardSteps = budget::kScan.endBackwardSteps;
constexpr double kTicksPerSecond = 90000.0;

bool IsAv(const StreamInfo& s) { return s.mediaType == ORMEX_MEDIA_VIDEO || s.mediaType == ORMEX_MEDIA_AUDIO; }

// A first time stamp t is held as -t - 1.0 so that t = 0 differs from the
// 0.0 of a stream without one.
double EncodeFirstTimestamp(uint32_t t) { return -double(t) - 1.0; }
uint32_t DecodeFirstTimestamp(double duration) { return uint32_t(int64_t(std::trunc(-(duration + 1.0)))); }

// trunc(x) as an int32; values the type cannot hold give INT32_MIN, as the
// x86 conversion does, instead of undefined behaviour.
int32_t TruncToInt32(double x) {
  const double t = std::trunc(x);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return std::numeric_limits<int32_t>::min();
  return int32_t(t);
}

// The streams that still wait for a scan, by PID, each the one
// FindStreamByPid gives for it: a video or audio stream with no time stamp
// yet (first), or any with only its first one (last). A packet on any other
// PID changes nothing. The description does not change during a scan, so
// the streams are found once; a PID leaves when its stream is served.
class WaitingStreams {
 public:
  WaitingStreams(MediaFileInfo* info, bool first) {
    ForEachAvStream(info, [&](StreamInfo& s) {
      if (FindStreamByPid(info, s.pid) != &s) return;
      if (first ? s.duration == 0.0 && IsAv(s) : s.duration < 0.0) {
        if (!pids_.Contains(s.pid)) ++waiting_;
        pids_.Add(s.pid);
        streams_.push_back(&s);
      }
    });
  }
  // The waiting stream on pid, or null.
  StreamInfo* Find(uint32_t pid) const {
    if (!pids_.Contains(pid)) return nullptr;
    for (StreamInfo* s : streams_)
      if (s->pid == pid) return s;
    return nullptr;
  }
  void Served(uint32_t pid) {
    if (pids_.Contains(pid)) --waiting_;
    pids_.Remove(pid);
  }
  bool Empty() const { return waiting_ == 0; }
  // Each waiting stream once, in description order.
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (StreamInfo* s : streams_)
      if (pids_.Contains(s->pid)) fn(*s);
  }

 private:
  PidBits pids_;
  std::vector<StreamInfo*> streams_;
  int waiting_ = 0;
};

// The closing time stamp t of a stream whose first one is held in its
// duration.
void Close(StreamInfo& s, uint32_t t) {
  const uint32_t f = DecodeFirstTimestamp(s.duration);
  const double seconds = double(uint32_t(t - f)) / kTicksPerSecond;
  s.duration = seconds;
  if (s.mediaType == ORMEX_MEDIA_VIDEO)
    s.frameCount = FrameCount(seconds, s.frameRate);
  else if (s.mediaType == ORMEX_MEDIA_AUDIO)
    s.audioDuration = seconds;
}

bool EveryStreamHas(MediaFileInfo* info, bool positive) {
  bool all = true;
  ForEachAvStream(info, [&](const StreamInfo& s) {
    if (positive ? !(s.duration > 0.0) : !(s.duration < 0.0)) all = false;
  });
  return all;
}

}  // namespace

int32_t FrameCount(double seconds, double frameRate) { return TruncToInt32(seconds * frameRate + 0.5); }

void FindFirstTimestamps(ProbeContext& c) {
  SeekToStart(c);
  const int stride = c.stride;
  // Durations change only here, so the stop test is taken again only after
  // one was set.
  bool all = EveryStreamHas(c.info, false);
  WaitingStreams waiting(c.info, true);
  ScanPackets(c, kForwardScanLimit, [&](uint8_t* w, uint32_t pid) {
    StreamInfo* s = waiting.Find(pid);
    if (!s || s->duration != 0.0) return true;
    if (IsAv(*s)) {
      const uint32_t t = WindowTimestamp(w, stride);
      if (t != kNoTimestamp) {
        s->duration = EncodeFirstTimestamp(t);
        if (s->startTime == -1) s->startTime = int64_t(t) * 1000 / 9;
        StreamMarks& m = c.marks[pid];
        m.firstIndex = WindowIndex(c);
        m.firstTicks = t;
        waiting.Served(pid);
        all = EveryStreamHas(c.info, false);
      }
    }
    return !all;
  });
}

void FindLastTimestamps(ProbeContext& c) {
  const int stride = c.stride;
  uint8_t* const w = c.buffer;
  int64_t position = c.startOffset + ((c.fileSize - c.startOffset) / stride - 1) * stride;
  SeekTo(c, position);
  int steps = 0;

  bool ok = ReadExact(c, w, stride);
  if (!IsSync(w)) {
    position = FindLastSyncBefore(position, stride, c.io);
    if (position == -1) return;
    SeekTo(c, position);
    ok = ReadExact(c, w, stride);
  }
  if (!ok) return;

  // A stream without any time stamp waits for nothing here.
  WaitingStreams waiting(c.info, false);
  c.watch.BeginScan(false);
  auto indexAt = [&](int64_t at) { return (at - c.startOffset) / stride; };
  int64_t lowest = indexAt(position);  // the earliest packet the backward steps read
  // Where the file stands while stepping back (-1: not known), and the
  // backward sync searches made so far by where they started.
  int64_t fileAt = -1;
  struct Search {
    int64_t found, leftAt;
  };
  std::map<int64_t, Search> searched;
  for (;;) {
    const uint32_t pid = PacketPid(w);
    if (!IsSync(w)) {
      LogLostSync(c);
      const auto known = fileAt >= 0 ? searched.find(fileAt) : searched.end();
      if (known != searched.end()) {
        // A search from where one started before gives what it gave then
        // (the walk has come round at the start of the file, where seeks
        // before byte 0 fail): its result is taken again, and the file put
        // where that search left it, instead of searching again.
        position = known->second.found;
        fileAt = known->second.leftAt;
        c.io.seek(c.io.handle, fileAt, 0);
      } else {
        const int64_t from = fileAt;
        position = ScanForSync(stride, 0, c.io, &fileAt);
        if (from >= 0 && fileAt >= 0) searched[from] = {position, fileAt};
      }
      if (position == -1) break;
    } else {
      const int64_t index = indexAt(position);
      lowest = std::min(lowest, index);
      if (PayloadUnitStart(w) && pid != 0) c.watch.Observe(pid, index, w, stride);
      if (pid != 0) {
        StreamInfo* s = waiting.Find(pid);
        if (s && s->duration < 0.0 && AdaptationFieldSize(w) + 4 < stride) {
          const uint32_t t = WindowTimestamp(w, stride);
          if (t != kNoTimestamp) {
            Close(*s, t);
            waiting.Served(pid);  // 0.0 when the two time stamps are equal: done too
            StreamMarks& m = c.marks[pid];
            m.lastIndex = index;
            m.lastTicks = t;
          }
        }
      }
      if (waiting.Empty()) return;
    }

    // One packet back per step. A seek that fails leaves the file where it was.
    if (++steps == kBackwardSteps) break;
    position -= stride;
    if (c.io.seek(c.io.handle, position, 0) >= 0) fileAt = position;
    c.position = position;
    if (!ReadExact(c, w, stride)) break;
    if (fileAt >= 0) fileAt += stride;
  }

  // What the backward steps did not close ends earlier in the file: its
  // last time stamp lies between its first and the backward steps.
  waiting.ForEach([&](StreamInfo& s) {
    if (!(s.duration < 0.0)) return;
    auto it = c.marks.find(s.pid);
    if (it == c.marks.end() || it->second.firstIndex < 0) return;
    uint32_t t = 0;
    int64_t index = 0;
    if (!FindClosingStamp(c, s.pid, it->second.firstIndex, std::max<int64_t>(lowest, 0), &t, &index)) return;
    Close(s, t);
    it->second.lastIndex = index;
    it->second.lastTicks = t;
  });
}

void DeriveTimes(MediaFileInfo* info) {
  double fileDuration = 0.0;
  for (int32_t i = 0; i < info->programCount; ++i) {
    ProgramInfo& p = info->programs[i];
    double d = 0.0;
    for (int32_t v = 0; v < p.videoStreamCount; ++v) d = std::max(d, p.videoStreams[v].duration);
    for (int32_t a = 0; a < p.audioStreamCount; ++a) d = std::max(d, p.audioStreams[a].duration);
    p.duration = d;
    fileDuration = std::max(fileDuration, d);
  }
  info->duration = fileDuration;

  for (int32_t i = 0; i < info->programCount; ++i) {
    ProgramInfo& p = info->programs[i];
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (int32_t v = 0; v < p.videoStreamCount; ++v) {
      StreamInfo& s = p.videoStreams[v];
      if (s.duration < 0.0) {  // no closing time stamp: the file's duration stands in
        s.duration = fileDuration;
        s.frameCount = FrameCount(fileDuration, s.frameRate);
        s.flags = ORMEX_STREAM_FLAGS_ESTIMATED;
      }
      earliest = std::min(earliest, s.startTime);
    }
    for (int32_t a = 0; a < p.audioStreamCount; ++a) {
      StreamInfo& s = p.audioStreams[a];
      if (s.duration < 0.0) {
        s.flags = ORMEX_STREAM_FLAGS_ESTIMATED;
        s.duration = fileDuration;
        s.audioDuration = fileDuration;
      }
      earliest = std::min(earliest, s.startTime);
      if (a == 0) p.firstAudioPid = s.pid;
    }
    for (int32_t v = 0; v < p.videoStreamCount; ++v) p.videoStreams[v].startOffset = p.videoStreams[v].startTime - earliest;
    for (int32_t a = 0; a < p.audioStreamCount; ++a) p.audioStreams[a].startOffset = p.audioStreams[a].startTime - earliest;
  }
}

}  // namespace ormex
