// Time stamps, durations and start offsets: the first time stamp of every
// stream from the start of the file, a later one from near its end, and the
// figures derived from them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include "plugin/pid_lookup.h"
#include "probe/probe_context.h"
#include "ts/pes.h"

namespace ormex {
namespace {

constexpr int kBackwardSteps = budget::kScan.endBackwardSteps;
constexpr int kWindowPackets = budget::kScan.endWindowPackets;
constexpr int kLastWindow = 9;
constexpr int kPid0WindowCut = budget::kScan.endWindowPid0Cut;
constexpr double kTicksPerSecond = 90000.0;

bool IsAv(const StreamInfo& s) { return s.mediaType == ORMEX_MEDIA_VIDEO || s.mediaType == ORMEX_MEDIA_AUDIO; }

// The DTS (or PTS) of a packet that starts a PES, in 90 kHz ticks.
uint32_t WindowTimestamp(const uint8_t* w, int stride) {
  const int adaptation = AdaptationFieldSize(w);
  uint32_t pts = kNoTimestamp, dts = kNoTimestamp;
  if (4 + adaptation >= stride) return kNoTimestamp;
  int32_t offset = 0, length = 0;
  ParsePesHeader(nullptr, w + 4 + adaptation, stride - adaptation - 4, w[1] & 0x40, &pts, &dts, &offset, &length);
  return dts;
}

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

int32_t FrameCount(double seconds, double frameRate) { return TruncToInt32(seconds * frameRate + 0.5); }

bool EveryStreamHas(MediaFileInfo* info, bool positive) {
  bool all = true;
  ForEachAvStream(info, [&](const StreamInfo& s) {
    if (positive ? !(s.duration > 0.0) : !(s.duration < 0.0)) all = false;
  });
  return all;
}

}  // namespace

void FindFirstTimestamps(ProbeContext& c) {
  SeekToStart(c);
  const int stride = c.stride;
  ScanPackets(c, kForwardScanLimit, [&](uint8_t* w, uint32_t pid) {
    StreamInfo* s = FindStreamByPid(c.info, pid);
    if (!s || s->duration != 0.0) return true;
    if (IsAv(*s)) {
      const uint32_t t = WindowTimestamp(w, stride);
      if (t != kNoTimestamp) {
        s->duration = EncodeFirstTimestamp(t);
        if (s->startTime == -1) s->startTime = int64_t(t) * 1000 / 9;
      }
    }
    return !EveryStreamHas(c.info, false);
  });
}

void FindLastTimestamps(ProbeContext& c) {
  const int stride = c.stride;
  uint8_t* const w = c.buffer;
  int64_t position = c.startOffset + ((c.fileSize - c.startOffset) / stride - 1) * stride;
  SeekTo(c, position);
  int steps = 0, window = 0, windowPackets = 0, pid0Packets = 0;

  bool ok = ReadExact(c, w, stride);
  if (!IsSync(w)) {
    position = FindLastSyncBefore(position, stride, c.io);
    if (position == -1) return;
    SeekTo(c, position);
    ok = ReadExact(c, w, stride);
  }
  if (!ok) return;

  for (;;) {
    const uint32_t pid = PacketPid(w);
    if (!IsSync(w)) {
      LogLostSync(c);
      if (window == 0) {
        position = ScanForSync(stride, 0, c.io);
        if (position == -1) return;
      } else {
        const int64_t found = ScanForSync(stride, 1, c.io);
        SeekTo(c, found);
        if (found < 0) return;
      }
    } else {
      if (pid != 0) {
        StreamInfo* s = FindStreamByPid(c.info, pid);
        if (s && s->duration < 0.0 && AdaptationFieldSize(w) + 4 < stride) {
          const uint32_t t = WindowTimestamp(w, stride);
          if (t != kNoTimestamp) {
            const uint32_t f = DecodeFirstTimestamp(s->duration);
            const double seconds = double(uint32_t(t - f)) / kTicksPerSecond;
            s->duration = seconds;
            if (s->mediaType == ORMEX_MEDIA_VIDEO)
              s->frameCount = FrameCount(seconds, s->frameRate);
            else if (s->mediaType == ORMEX_MEDIA_AUDIO)
              s->audioDuration = seconds;
          }
        }
      }
      if ((window == 0 || windowPackets == kWindowPackets - 1) && EveryStreamHas(c.info, true)) return;
    }

    if (window == 0) {
      // Backward mode: one packet back per step, then jump to the first window.
      if (++steps == kBackwardSteps) {
        position -= int64_t(kWindowPackets) * stride;
        window = 1;
      } else {
        position -= stride;
      }
      SeekTo(c, position);
    } else {
      if (++windowPackets >= kWindowPackets || pid0Packets >= kPid0WindowCut) {
        std::printf("forward = %d %d bytes\r\n", window, window * stride * kWindowPackets);
        position -= int64_t(kWindowPackets) * stride;
        ++window;
        SeekTo(c, position);
        windowPackets = 0;
        pid0Packets = 0;
      }
      if (window > kLastWindow) return;
    }
    if (pid == 0) ++pid0Packets;
    if (!ReadExact(c, w, stride)) return;
  }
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
