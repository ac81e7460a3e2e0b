// SPDX-License-Identifier: LGPL-2.1-or-later
// Seeking by packet index and by time, and the packet-by-packet time stamp
// scan that seeking and discontinuity handling share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include "demux/demuxer.h"
#include "demux/read_mode_guard.h"
#include "demux/timeline.h"
#include "plugin/pid_lookup.h"
#include "ts/packet.h"

namespace ormex {

namespace {

constexpr int kScanBufferSize = 1024;
constexpr int kFirstScanPackets = budget::kScan.seekFirstTimestampPackets;
constexpr int kIterationScanPackets = budget::kScan.seekIterationPackets;
constexpr int kIterations = 20;
constexpr int64_t kLandingWindow = 5000000;  // 0.5 s in 100 ns units

// double to int64 truncating toward zero; values no int64 can hold saturate
// and NaN gives 0, so no conversion is undefined.
int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(v);
}

// Truncated toward zero, then cut to the low 32 bits.
int32_t TruncToInt32(double v) { return int32_t(uint32_t(uint64_t(TruncToInt64(v)))); }

// Saturating, so that host-given targets at the ends of the range stay
// defined; saturated values only ever meet a seek the host refuses.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// File position of packet index, false when no 64-bit position holds it.
bool IndexPosition(int64_t startOffset, int64_t index, int64_t packetSize, int64_t* position) {
  int64_t bytes;
  return !__builtin_mul_overflow(index, packetSize, &bytes) && !__builtin_add_overflow(startOffset, bytes, position);
}

// Seeks to packet index; an index past any 64-bit position is a seek the
// host could not do either, so the file stays where it is.
void SeekToIndex(const HostIo& h, int64_t startOffset, int64_t index, int64_t packetSize) {
  int64_t position;
  if (IndexPosition(startOffset, index, packetSize, &position)) h.seek(h.handle, position, 0);
}

}  // namespace

int64_t ScanForTimestamp(int64_t* index, int packetSize, HostIo io, int maxPackets, int64_t startOffset,
                         int32_t mediaKind, uint32_t pid, int backward) {
  if (packetSize <= 0 || packetSize > kScanBufferSize) return -1;
  int64_t position;
  if (!IndexPosition(startOffset, *index, packetSize, &position)) return -1;
  if (io.seek(io.handle, position, 0) != 0) return -1;
  uint8_t buf[kScanBufferSize];
  for (int k = 0; k < maxPackets; ++k) {
    const int32_t n = io.read(io.handle, buf, packetSize);
    // Forward, a short read is the end of the file: nothing lies past it.
    if (!backward && n != packetSize) return -1;
    if (n == packetSize && (pid == 0 || PacketPid(buf) == pid)) {
      PacketRecord r{};
      r.mediaType = mediaKind;
      r.pid = int32_t(PacketPid(buf));
      r.buffer = buf;
      r.dataEnd = packetSize;
      r.pts = r.dts = -1;
      ParsePacketPes(&r, AdaptationFieldSize(buf), nullptr, packetSize);
      if (r.dts != -1) {
        *index += backward ? -int64_t(k) : int64_t(k);
        return r.dts;
      }
    }
    if (backward && io.seek(io.handle, -2 * int64_t(packetSize), 1) != 0) return -1;
  }
  return -1;
}

int64_t Demuxer::SetIndexFromPosition() {
  packetIndex = (io->tell(io->handle) - int64_t(startOffset)) / packetSize;
  return packetIndex;
}

int64_t Demuxer::Seek(int64_t target, int32_t mode, int32_t pid) {
  if (!io || !fileInfo) return -1;
  const bool byIndex = (mode & 4) != 0;
  const bool byTime = !byIndex && (mode == 0 || (mode & 1));
  // Index seeks never depend on durations; a time seek needs the measured
  // duration of its own stream.
  if (!byIndex && !seekEnabled) return -1;
  if (byTime) {
    const StreamInfo* s = FindStreamByPid(fileInfo, uint32_t(pid));
    if (s && (s->flags & ORMEX_STREAM_DURATION_ESTIMATED)) return -1;
  }
  ResetStreamState();

  int64_t result = -1;
  ReadModeGuard<> scanning(io, 0);
  if (byIndex) {
    SeekToIndex(*io, startOffset, target, packetSize);
    result = SetIndexFromPosition();
  } else if (byTime) {
    result = TimeSeek(target, uint32_t(pid));
  }
  return result;
}

// Position of the last packet on the grid, found near the end of the file.
// The search reads up to 10 MiB; a file that keeps its size keeps its answer.
int64_t Demuxer::LastPacketPosition(int64_t fileSize) {
  if (fileSize == lastSearchSize_) return lastSearchResult_;
  const int64_t S = startOffset;
  const int64_t P = packetSize;
  const int64_t count = (fileSize - S) / P;
  lastSearchResult_ = FindLastSyncBefore(S + (count - 1) * P, int(P), *io);
  lastSearchSize_ = fileSize;
  return lastSearchResult_;
}

namespace {

// Where the search may probe and what it accepts: packets [lo, hi), stamps
// the continuity step places in the same segment, and the offset of that
// segment on the host's timeline.
struct SearchWindow {
  int64_t lo = INT64_MIN;
  int64_t hi = INT64_MAX;
  const ProgramSegments* segments = nullptr;  // null: every stamp counts
  int segment = 0;
  int64_t offset = 0;
  int64_t known = INT64_MAX;  // the first packet found holding a stamp of the segment
};

}  // namespace

// Estimates the packet index from duration and size, then corrects it with a
// secant search over the PID's time stamps until a packet lands at most 0.5 s
// before the goal. On a program with joints the goal lies on the host's
// timeline: the search runs inside the segment that holds it.
int64_t Demuxer::TimeSeek(int64_t target, uint32_t pid) {
  const HostIo& h = *io;
  const int64_t S = startOffset;
  const int64_t P = packetSize;

  const double dur = fileInfo->duration;
  const int64_t durTicks = TruncToInt64(dur * 10000000.0 + 0.5);
  // Without a duration there is nothing to spread the packets over.
  if (!(dur > 0.0) || durTicks <= 0) return -1;

  const int64_t lastPos = LastPacketPosition(h.size(h.handle));
  if (lastPos < S) return -1;  // -1: no packet found near the end
  const int64_t lastIndex = (lastPos - S) / P;

  const int64_t est = TruncToInt64(double(lastIndex) / double(durTicks) * double(target));
  int32_t rate = TruncToInt32(double(lastIndex) / dur + 0.5);

  const int32_t kind = StreamKindOfPid(fileInfo, pid);
  int64_t index0 = 0;
  const int64_t first = ScanForTimestamp(&index0, int(P), h, kFirstScanPackets, S, kind, pid, 0);
  if (first == -1) return -1;

  int64_t goal = SatAdd(first, target);
  int64_t cur = est;
  int64_t prevIndex = index0;
  int64_t prevTs = first;
  bool anchored = true;  // prevIndex and prevTs are a probe on the search's clock
  SearchWindow window;
  const ProgramInfo* program = ProgramOfPid(fileInfo, pid);
  const ProgramTimeline* timeline = program ? TimelineOf(joints, *program) : nullptr;
  const ProgramSegments segments(timeline, program ? ReferenceStream(*program) : nullptr);
  int64_t goalOnTimeline = goal;
  // Enters segment s: its packets, its offset and the goal on its raw clock.
  // A stream may run ahead of the reference across a joint, or behind it, by
  // some packets: the window reaches a scan's length into the neighbouring
  // segments, and the stamps found say where they belong.
  const auto enter = [&](size_t s) {
    const Segment g = segments.At(s);
    const Segment before = segments.At(s > 0 ? s - 1 : 0), after = segments.At(s + 1 < segments.Count() ? s + 1 : s);
    window.lo = std::max<int64_t>({0, SatSub(g.firstIndex, kIterationScanPackets), s > 0 ? before.firstIndex : 0});
    window.hi = std::min<int64_t>({lastIndex + 1, SatAdd(g.endIndex, kIterationScanPackets),
                                   s + 1 < segments.Count() ? after.endIndex : INT64_MAX});
    window.segments = &segments;
    window.segment = int(s);
    window.offset = g.offset;
    window.known = window.hi;
    goal = SatSub(goalOnTimeline, g.offset);
  };
  if (segments.HasJoints()) {
    // The goal on the host's timeline, and the last segment starting at or
    // before it.
    const int firstSegment = segments.Fitting(index0, first);
    goalOnTimeline =
        SatAdd(goal, segments.At(firstSegment >= 0 ? size_t(firstSegment) : segments.Holding(index0)).offset);
    size_t s = 0;
    for (size_t k = 1; k < segments.Count(); ++k)
      if (SatAdd(segments.At(k).rawLow, segments.At(k).offset) <= goalOnTimeline) s = k;
    enter(s);
    const Segment g = segments.At(s);
    // The estimate interpolated over the segment's stamps and packets; an
    // open end takes the PID's first stamp or the file's rate.
    const int64_t lowStamp = s == 0 ? first : g.rawLow;
    const int64_t lowIndex = s == 0 ? index0 : g.firstIndex;
    const int64_t highIndex = std::min(lastIndex + 1, g.endIndex);
    const double span = double(g.rawHigh) - double(lowStamp);
    if (g.rawHigh != INT64_MAX && span > 0.0 && highIndex > lowIndex)
      rate = TruncToInt32(double(highIndex - lowIndex) / (span / 10000000.0) + 0.5);
    cur = SatAdd(lowIndex, TruncToInt64(double(SatSub(goal, lowStamp)) / 10000000.0 * double(rate)));
    prevIndex = lowIndex;
    prevTs = lowStamp;
  }

  for (int it = 0; it < kIterations; ++it) {
    if (window.segments) {
      // Probes stay inside the segment.
      if (cur < window.lo) cur = window.lo;
      if (cur >= window.hi) cur = window.hi - 1;
    } else {
      // A probe before the start of the file finds nothing, and unless the
      // rate is negative every later one lies at or before it and finds
      // nothing either: the search could no longer land, and the fallback
      // would lie past an early goal. Such a probe is taken at the first
      // packet instead, where a goal in the first half second lands. A probe
      // at a negative index that is still inside the file (junk in front of
      // the first packet) is taken where it is. Past the last packet nothing
      // is changed: that probe finds nothing, the step back by the rate
      // returns to the file, and the search goes on as it would without the
      // check.
      int64_t position;
      if (IndexPosition(S, cur, P, &position) && position < 0 && rate >= 0) cur = 0;
    }
    const int64_t probe = cur;
    int64_t ts = ScanForTimestamp(&cur, int(P), h, kIterationScanPackets, S, kind, pid, 0);
    // A stamp of another segment says nothing about this one's stamps, only
    // where they are not: past a later segment's stamp the segment has no
    // more packets of the PID, before an earlier one's none yet. The next
    // probe then starts a quarter second inside what is left, or halfway to
    // the first packet known to hold one of the segment's stamps.
    if (ts != -1 && window.segments) {
      const int found = window.segments->Fitting(cur, ts);
      if (found != window.segment) {
        const int64_t quarter = rate / 4 > 1 ? rate / 4 : 1;
        if (found > window.segment && probe > window.lo) {
          window.hi = probe;
          if (window.known > probe) window.known = probe;
          cur = SatSub(probe, quarter);
          continue;
        }
        if (found >= 0 && found < window.segment && cur + 1 < window.hi) {
          window.lo = cur + 1;
          cur = window.lo + (window.known - window.lo) / 2;
          continue;
        }
        ts = -1;
        cur = probe;
      }
    }
    if (ts == -1) {
      cur = SatSub(cur, rate);
      continue;
    }
    int64_t diff = SatSub(goal, ts);
    if (window.segments && cur < window.known) window.known = cur;
    // The PID's first stamps in the segment already lie past the goal (its
    // stamps run a little behind the reference's): the goal is at the end
    // of the segment before.
    if (diff < 0 && window.segments && probe <= window.lo && window.segment > 0) {
      enter(size_t(window.segment - 1));
      const int64_t quarter = rate / 4 > 1 ? rate / 4 : 1;
      cur = SatSub(std::min(window.hi, segments.At(size_t(window.segment)).endIndex), quarter);
      anchored = false;  // the last probe's stamp is on another segment's clock
      continue;
    }
    if (diff >= 0 && diff <= kLandingWindow) {
      SeekToIndex(h, S, cur, P);
      SetIndexFromPosition();
      return SatAdd(ts, window.offset);
    }
    // Two probes at the same time stamp say nothing about the rate.
    if (anchored && ts != prevTs)
      rate = TruncToInt32(double(cur - prevIndex) / (double(ts - prevTs) / 10000000.0) + 0.5);
    anchored = true;
    if (diff > -kLandingWindow && diff < 0) diff = -kLandingWindow;
    prevTs = ts;
    prevIndex = cur;
    cur = SatAdd(cur, int64_t(TruncToInt32(double(diff) / 10000000.0 * rate + 0.5)));
  }

  SeekToIndex(h, S, est, P);
  SetIndexFromPosition();
  return target;
}

}  // namespace ormex
