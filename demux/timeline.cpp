// SPDX-License-Identifier: LGPL-2.1-or-later
// Segments of a program's timeline, read from the joint table.
#include "demux/timeline.h"
#include "ts/pes.h"

namespace ormex {

namespace {

// Turns a program's joints into numbered segments, each with a packet range, a raw stamp range and
// the offset that moves its stamps onto the delivered timeline. A segment is built on demand from
// the joints on either side of it, while the reference stream's start and duration close the outer
// ends. The lookups then match packet indexes and raw stamps against those segments. The view
// keeps only a pointer to the timeline, so the joints must outlive it.
constexpr int64_t kRangeSlack = 20000000;  // 2 s: other streams of the program run beside the reference

int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // Only operands of the same sign can overflow, so the sign of b alone tells which end to clamp
  // to.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t Distance(int64_t a, int64_t b) {
  int64_t d;
  if (__builtin_sub_overflow(a > b ? a : b, a > b ? b : a, &d)) return INT64_MAX;
  return d;
}

bool Carries(const ProgramInfo& program, uint32_t pid) {
  for (int32_t v = 0; v < program.videoStreamCount; ++v)
    if (program.videoStreams[v].pid == pid) return true;
  for (int32_t a = 0; a < program.audioStreamCount; ++a)
    if (program.audioStreams[a].pid == pid) return true;
  return false;
}

}  // namespace

int64_t StampTicks(int64_t stamp) {
  // round(stamp * 9 / 1000) without overflow, floor-based for negatives.
  int64_t q = stamp / 1000, r = stamp % 1000;
  // C++ division truncates toward zero; this makes the remainder 0..999 so that the rounding below
  // holds. For -1: q = -1, r = 999, giving -9 + 9491 / 1000 = 0.
  if (r < 0) {
    q -= 1;
    r += 1000;
  }
  return q * 9 + (r * 9 + 500) / 1000;
}

int64_t TicksStamp(uint32_t ticks) { return TicksTo100ns(ticks); }

ProgramSegments::ProgramSegments(const ProgramTimeline* timeline, const StreamInfo* reference) : t_(timeline) {
  if (!reference || reference->startTime < 0) return;
  firstLow_ = reference->startTime;
  const double seconds = reference->duration;
  // The negated test also rejects NaN, and the 1e9 cap keeps the conversion below within int64.
  // Returning here leaves the last segment open-ended.
  if ((reference->flags & ORMEX_STREAM_DURATION_ESTIMATED) || !(seconds > 0.0) || seconds > 1e9) return;
  // The duration runs on the host's timeline; the last segment's raw clock is
  // that timeline less the offset in force there.
  const int64_t end = SatAdd(firstLow_, int64_t(seconds * 10000000.0 + 0.5));
  // With a 10 s end and an offset of -5 s, the raw clock closes at 15 s. Only the offset of At is
  // used, as lastHigh_ is not set yet.
  lastHigh_ = SatAdd(end, -At(Count() - 1).offset);
}

Segment ProgramSegments::At(size_t s) const {
  Segment g{INT64_MIN, INT64_MAX, firstLow_, lastHigh_, 0};
  if (!t_) return g;
  const std::vector<Joint>& j = t_->joints;
  // Joint s - 1 opens segment s and joint s closes it, so s must be below Count().
  if (s > 0) {
    g.firstIndex = j[s - 1].index;
    g.rawLow = TicksStamp(j[s - 1].afterTicks);
    g.offset = j[s - 1].total;
  }
  if (s < j.size()) {
    g.endIndex = j[s].index;
    g.rawHigh = TicksStamp(j[s].beforeTicks);
  }
  return g;
}

size_t ProgramSegments::Holding(int64_t index) const {
  if (!t_) return 0;
  // Relies on joints in ascending index order. With joints at 600 and 1200, packet 599 is in
  // segment 0 and packet 600 in segment 1.
  size_t s = 0;
  while (s < t_->joints.size() && t_->joints[s].index <= index) ++s;
  return s;
}

bool ProgramSegments::Fits(size_t s, int64_t raw) const {
  const Segment g = At(s);
  // Saturation keeps an open end open, where plain addition would overflow.
  return raw >= SatAdd(g.rawLow, -kRangeSlack) && raw <= SatAdd(g.rawHigh, kRangeSlack);
}

int ProgramSegments::Fitting(int64_t index, int64_t raw) const {
  const size_t s = Holding(index);
  if (Fits(s, raw)) return int(s);
  if (s + 1 < Count() && Fits(s + 1, raw)) return int(s + 1);
  if (s > 0 && Fits(s - 1, raw)) return int(s - 1);
  return -1;
}

int ProgramSegments::CrossedJoint(int64_t index, int64_t rawBefore, int64_t rawAfter, int64_t reach) const {
  if (!t_) return -1;
  int best = -1;
  int64_t bestDistance = INT64_MAX;
  for (size_t k = 0; k < t_->joints.size(); ++k) {
    const int64_t d = Distance(t_->joints[k].index, index);
    // On equal distances the earlier joint stays.
    if (d > reach || d >= bestDistance) continue;
    if (Fits(k, rawBefore) && Fits(k + 1, rawAfter)) {
      best = int(k);
      bestDistance = d;
    }
  }
  return best;
}

bool ProgramSegments::JointNear(int64_t index, int64_t reach) const {
  if (!t_) return false;
  for (const Joint& j : t_->joints)
    if (Distance(j.index, index) <= reach) return true;
  return false;
}

bool ProgramSegments::InOpenInterval(int64_t index) const {
  if (!t_) return false;
  for (const OpenInterval& o : t_->open)
    if (index >= o.firstIndex && index < o.lastIndex) return true;
  return false;
}

const ProgramInfo* ProgramOfPid(const MediaFileInfo* info, uint32_t pid) {
  if (!info || info->programCount <= 0) return nullptr;
  for (int32_t i = 0; i < info->programCount; ++i)
    if (Carries(info->programs[i], pid)) return &info->programs[i];
  // A non-null result therefore doesn't prove that the program carries pid.
  return &info->programs[0];
}

uint32_t ReferencePid(const ProgramInfo& program) {
  if (program.audioStreamCount == 0 && program.videoStreamCount > 0) return program.videoStreams[0].pid;
  return program.firstAudioPid;
}

const StreamInfo* ReferenceStream(const ProgramInfo& program) {
  const uint32_t ref = ReferencePid(program);
  for (int32_t a = 0; a < program.audioStreamCount; ++a)
    if (program.audioStreams[a].pid == ref) return &program.audioStreams[a];
  for (int32_t v = 0; v < program.videoStreamCount; ++v)
    if (program.videoStreams[v].pid == ref) return &program.videoStreams[v];
  return nullptr;
}

ProgramTimeline* TimelineOf(JointTable& table, const ProgramInfo& program) {
  for (ProgramTimeline& t : table.programs)
    if (t.programNumber == uint16_t(program.programNumber)) return &t;
  return nullptr;
}

}  // namespace ormex
