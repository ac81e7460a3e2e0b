// SPDX-License-Identifier: LGPL-2.1-or-later
// One program's timeline as the joint table describes it: the segments
// between its joints, the packets and raw reference stamps each one spans,
// and the offset the continuity step adds in it. The continuity step and the
// time seek both read the table through this view.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ormex/media_info.h>
#include "probe/joint_table.h"

namespace ormex {

// 90 kHz ticks of a 100 ns stamp, rounded (the inverse of TicksTo100ns on
// every value it produces), for any int64 value.
int64_t StampTicks(int64_t stamp);

// 100 ns value of 90 kHz ticks, as the PES parser delivers it.
int64_t TicksStamp(uint32_t ticks);

struct Segment {
  int64_t firstIndex;  // packets [firstIndex, endIndex); open ends are INT64_MIN / INT64_MAX
  int64_t endIndex;
  int64_t rawLow;      // the reference's raw stamps in it, 100 ns; open ends as above
  int64_t rawHigh;
  int64_t offset;      // what the continuity step adds to stamps in it
};

class ProgramSegments {
 public:
  // timeline may be null (no joints). reference is the program's reference
  // stream record, or null: its start time and duration close the first and
  // the last segment's raw ranges.
  ProgramSegments(const ProgramTimeline* timeline, const StreamInfo* reference);

  bool HasJoints() const { return t_ && !t_->joints.empty(); }
  size_t Count() const { return t_ ? t_->joints.size() + 1 : 1; }
  Segment At(size_t s) const;

  // The segment holding the packet index.
  size_t Holding(int64_t index) const;
  // The holding segment when its raw range (widened by 2 s) holds raw; else
  // the next one, else the previous one whose range holds it; else -1.
  int Fitting(int64_t index, int64_t raw) const;
  // A joint within `reach` packets of index that a stamp moving from
  // rawBefore to rawAfter crosses (each on its own side's range, widened by
  // 2 s), the nearest one; -1 when the table knows none.
  int CrossedJoint(int64_t index, int64_t rawBefore, int64_t rawAfter, int64_t reach) const;
  // Some joint lies within reach packets of index.
  bool JointNear(int64_t index, int64_t reach) const;
  // index lies in a stretch the probe left unresolved.
  bool InOpenInterval(int64_t index) const;

 private:
  bool Fits(size_t s, int64_t raw) const;

  const ProgramTimeline* t_;
  int64_t firstLow_ = INT64_MIN;  // the reference's first raw stamp
  int64_t lastHigh_ = INT64_MAX;  // its closing stamp on the last segment's raw clock
};

// The first program whose video or audio streams carry pid, else the first
// program; null without programs.
const ProgramInfo* ProgramOfPid(const MediaFileInfo* info, uint32_t pid);

// The stream the program's continuity is measured on: its first audio
// stream, or its first video stream when it has no audio.
uint32_t ReferencePid(const ProgramInfo& program);
const StreamInfo* ReferenceStream(const ProgramInfo& program);

// The table's timeline of the program, or null.
ProgramTimeline* TimelineOf(JointTable& table, const ProgramInfo& program);

}  // namespace ormex
