// SPDX-License-Identifier: LGPL-2.1-or-later
// Time stamp continuity: a jump of more than 2.9 s in a PID's dts is mapped
// onto the continuation of its old timeline, measured on the program's
// reference stream so that every stream of the program shifts alike. The
// joint table gives the offset of every segment it knows, so that stamps
// after a seek continue the timeline and a known joint costs no file access.
#include <algorithm>
#include <new>
#include "demux/demuxer.h"
#include "demux/read_mode_guard.h"
#include "demux/timeline.h"
#include "plugin/pid_lookup.h"

namespace ormex {

namespace {

constexpr int64_t kJumpLimit = 29000000;     // 2.9 s
constexpr int64_t kCloseLimit = 20000000;    // 2 s
constexpr int64_t kRunTicks = 90000;        // 1 s
constexpr int kRunPes = 256;                // a second of even the shortest audio frames
constexpr int kDiscontinuityScanPackets = budget::kScan.discontinuityPackets;
// How far from a joint of the table a PID's own jump may lie: one scan.
constexpr int64_t kJointReach = budget::kScan.seekIterationPackets;

// Offsets stay within +-2^62 so that adding one to a time stamp (below 2^39
// in 100 ns units) never overflows, whatever a hostile file's jumps sum to.
int64_t AddOffsets(int64_t a, int64_t b) {
  constexpr int64_t kLimit = int64_t(1) << 62;
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) sum = b > 0 ? kLimit : -kLimit;
  return sum > kLimit ? kLimit : sum < -kLimit ? -kLimit : sum;
}

}  // namespace

// The difference is taken in full: raw stamps lie within one period of the
// kept 32-bit clock, so stamps minutes apart never alias (their low 32 bits
// in 100 ns units repeat every 429.5 s), and the two sides of the clock's
// 2^32 carry, a joint to the continuity step, are far apart.
bool TimestampsClose(int64_t x, int64_t y) {
  int64_t d;
  if (__builtin_sub_overflow(x, y, &d)) return false;
  return d <= kCloseLimit && d >= -kCloseLimit;
}

// The first stamp of a PID after open or a seek takes the offset of its
// segment: 0 without joints, and 0 in the segment before the first one.
int64_t Demuxer::FirstStampOffset(uint32_t pid, int64_t dts) {
  const ProgramInfo* program = ProgramOfPid(fileInfo, pid);
  if (!program) return 0;
  const ProgramTimeline* t = TimelineOf(joints, *program);
  if (!t || t->joints.empty()) return 0;
  const ProgramSegments segments(t, ReferenceStream(*program));
  const int64_t index = packetIndex - 1;  // the packet just delivered
  const int s = segments.Fitting(index, dts);
  return segments.At(s >= 0 ? size_t(s) : segments.Holding(index)).offset;
}

// The offset in force after a jump of delta on the entry's PID.
int64_t Demuxer::OffsetAfterJump(const PacketRecord* r, const PidContinuity& e, int64_t delta) {
  const uint32_t pid = uint32_t(r->pid);
  const ProgramInfo* program = ProgramOfPid(fileInfo, pid);
  const ProgramTimeline* t = program ? TimelineOf(joints, *program) : nullptr;
  if (t) {
    const ProgramSegments segments(t, ReferenceStream(*program));
    const int64_t index = packetIndex - 1;
    const int j = segments.CrossedJoint(index, e.lastDts, r->dts, kJointReach);
    if (j >= 0) return segments.At(size_t(j) + 1).offset;
    const uint32_t ref = ReferencePid(*program);
    const bool reference = ref == pid;
    // The table looked at the whole program and knows no joint here: the
    // PID's own stamp is off, and its timeline goes on as it was. Unless the
    // reference has just moved to another offset: then the table missed a
    // joint the reference crossed first.
    if (t->covered && !reference && !segments.JointNear(index, kJointReach) && !segments.InOpenInterval(index)) {
      const auto refEntry = continuity.find(ref);
      if (refEntry == continuity.end() || refEntry->second.offset == e.offset) return e.offset;
    }
  }
  Joint found;
  found.index = -1;
  const int64_t measured = MeasureJump(r, delta, e.lastDelta, e.lastIndex, &found);
  const int64_t offset = AddOffsets(e.offset, measured);
  if (found.index >= 0 && program) {
    found.total = offset;
    try {
      LearnJoint(*program, found);
    } catch (const std::bad_alloc&) {
      // The joint stays unknown; this packet's offset holds all the same.
    }
  }
  return offset;
}

// Adds a joint measured in playback, so that a later seek continues the
// timeline across it and the program's other streams cross it without a
// scan. The joints after it move by its offset.
void Demuxer::LearnJoint(const ProgramInfo& program, const Joint& joint) {
  size_t count = 0;
  for (const ProgramTimeline& p : joints.programs) count += p.joints.size();
  if (count >= size_t(JointTable::kMaxJoints)) return;
  ProgramTimeline* t = TimelineOf(joints, program);
  if (!t) {
    ProgramTimeline fresh;
    fresh.programNumber = uint16_t(program.programNumber);
    fresh.referencePid = ReferencePid(program);
    joints.programs.push_back(fresh);
    t = &joints.programs.back();
  }
  for (const Joint& j : t->joints)
    if (j.index == joint.index) return;
  auto at = std::find_if(t->joints.begin(), t->joints.end(), [&](const Joint& j) { return j.index > joint.index; });
  for (auto later = at; later != t->joints.end(); ++later) later->total = AddOffsets(later->total, joint.offset);
  t->joints.insert(at, joint);
}

void Demuxer::ApplyContinuity(PacketRecord* r) {
  const uint32_t pid = uint32_t(r->pid);
  const int64_t D = r->dts;
  auto it = continuity.find(pid);
  if (it == continuity.end()) {
    const int64_t offset = joints.programs.empty() ? 0 : FirstStampOffset(pid, D);
    // The packet has already been read from the host, so it is delivered
    // even when its entry cannot be stored, and the PID's next packet tries
    // again.
    try {
      continuity.emplace(pid, PidContinuity{0, D, offset, packetIndex - 1});
    } catch (const std::bad_alloc&) {
    }
    r->pts += offset;
    r->dts += offset;
    return;
  }
  PidContinuity& e = it->second;
  const int64_t delta = D - e.lastDts;
  int64_t offset = e.offset;
  const bool jump = delta > kJumpLimit || delta < -kJumpLimit;
  if (jump) offset = OffsetAfterJump(r, e, delta);
  // A jump is not a step of the timeline: the PID keeps its step from before
  // it. Otherwise the jump back after a single bad stamp would be measured
  // against the jump, and the PID would stay late by it for the rest of the
  // file.
  e = PidContinuity{jump ? e.lastDelta : delta, D, offset, packetIndex - 1};
  r->pts += offset;
  r->dts += offset;
}

// Whether the reference's stamps after the one found at index keep running
// by about its step for a second of its time (or up to the end of the file).
bool Demuxer::ReferenceRunsOn(int64_t index, int64_t stamp, int64_t step, int32_t kind, uint32_t ref) {
  const HostIo& h = *io;
  const int64_t start = StampTicks(stamp);
  int64_t previous = stamp;
  for (int n = 0; n < kRunPes; ++n) {
    ++index;
    const int64_t ts = ScanForTimestamp(&index, packetSize, h, kDiscontinuityScanPackets, startOffset, kind, ref, 0);
    if (ts == -1) return true;
    if (!TimestampsClose(ts, previous + step)) return false;
    if (StampTicks(ts) - start >= kRunTicks) return true;
    previous = ts;
  }
  return true;
}

int64_t Demuxer::DiscontinuityOffset(const PacketRecord* r, int64_t delta, int64_t prevDelta) {
  return MeasureJump(r, delta, prevDelta, -1, nullptr);
}

// The offset that maps the PID's raw timeline after the jump onto the one
// before it, measured on the program's reference stream. found, when given,
// receives the reference's joint when the file was scanned for it (index -1
// otherwise). prevIndex is the packet of the PID's stamp before the jump, or
// -1.
int64_t Demuxer::MeasureJump(const PacketRecord* r, int64_t delta, int64_t prevDelta, int64_t prevIndex,
                             Joint* found) {
  if (!io || !fileInfo || fileInfo->programCount <= 0) return 0;
  const uint32_t p = uint32_t(r->pid);
  const ProgramInfo* program = ProgramOfPid(fileInfo, p);
  const uint32_t ref = ReferencePid(*program);
  // The reference stream continues its own old timeline by its last step.
  if (ref == p) return prevDelta - delta;

  const HostIo& h = *io;
  const int64_t S = startOffset;
  const int P = packetSize;
  const int32_t kind = StreamKindOfPid(fileInfo, ref);
  const int64_t D = r->dts;
  const int64_t own = D - delta;  // the PID's last raw dts before the jump

  const int64_t pos = h.tell(h.handle);
  // The file goes back to the packet after the one just delivered, and the
  // host gets its mode back, however the scans end.
  ReadModeGuard scanning(&h, 0, [&h, pos] { h.seek(h.handle, pos, 0); });
  const int64_t next = (pos - S) / P;  // the packet after the one just delivered
  int64_t index = next;

  // The reference's first time stamp after the jump.
  int64_t after = ScanForTimestamp(&index, P, h, kDiscontinuityScanPackets, S, kind, ref, 0);
  if (after == -1) return 0;

  // When the reference's stamps on both sides of the PID's jump (its last one
  // at or before the PID's previous stamp, its first one after this packet)
  // continue each other, and it runs on for a second beyond (a PID may lead
  // its reference across a joint by a few frames), the reference did not
  // jump: the PID's own stamp is off, or comes back from being off, and its
  // offset stays. The scans stop at the reference's nearest PES and a second
  // of its stamps.
  {
    int64_t back = prevIndex >= 0 && prevIndex < next ? prevIndex : next - 1;
    const int64_t last = ScanForTimestamp(&back, P, h, kDiscontinuityScanPackets, S, kind, ref, 1);
    if (last != -1) {
      --back;
      const int64_t earlier = ScanForTimestamp(&back, P, h, kDiscontinuityScanPackets, S, kind, ref, 1);
      const int64_t step = last - earlier;
      if (earlier != -1 && TimestampsClose(after, last + step) && ReferenceRunsOn(index, after, step, kind, ref))
        return 0;
    }
  }

  while (!TimestampsClose(after, D)) {
    ++index;
    after = ScanForTimestamp(&index, P, h, kDiscontinuityScanPackets, S, kind, ref, 0);
    if (after == -1) return 0;
  }
  int64_t afterIndex = index;
  // Its last time stamp before the jump, and the one before that.
  int64_t before;
  for (;;) {
    --index;
    before = ScanForTimestamp(&index, P, h, kDiscontinuityScanPackets, S, kind, ref, 1);
    if (before == -1) return 0;
    if (TimestampsClose(before, own)) break;
    after = before;
    afterIndex = index;
  }
  --index;
  const int64_t earlier = ScanForTimestamp(&index, P, h, kDiscontinuityScanPackets, S, kind, ref, 1);
  if (earlier == -1) return 0;
  const int64_t result = 2 * before - earlier - after;
  if (found) {
    found->index = afterIndex;
    found->beforeTicks = uint32_t(uint64_t(StampTicks(before)));
    found->afterTicks = uint32_t(uint64_t(StampTicks(after)));
    found->step = before - earlier;
    found->offset = result;
    const int32_t d = int32_t(found->afterTicks - found->beforeTicks);
    found->kind = (d > 261000 || d < -261000) ? JointKind::Jump : JointKind::Wrap;
  }
  return result;
}

}  // namespace ormex
