// Time stamp continuity: a jump of more than 2.9 s in a PID's dts is mapped
// onto the continuation of its old timeline, measured on the program's first
// audio stream so that every stream of the program shifts alike.
#include <new>
#include "demux/demuxer.h"
#include "plugin/pid_lookup.h"

namespace ormex {

namespace {

constexpr int64_t kJumpLimit = 29000000;     // 2.9 s
constexpr int64_t kCloseLimit = 20000000;    // 2 s
constexpr int kDiscontinuityScanPackets = budget::kScan.discontinuityPackets;

bool ProgramCarries(const ProgramInfo& program, uint32_t pid) {
  for (int32_t v = 0; v < program.videoStreamCount; ++v)
    if (program.videoStreams[v].pid == pid) return true;
  for (int32_t a = 0; a < program.audioStreamCount; ++a)
    if (program.audioStreams[a].pid == pid) return true;
  return false;
}

// Offsets stay within +-2^62 so that adding one to a time stamp (below 2^39
// in 100 ns units) never overflows, whatever a hostile file's jumps sum to.
int64_t AddOffsets(int64_t a, int64_t b) {
  constexpr int64_t kLimit = int64_t(1) << 62;
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) sum = b > 0 ? kLimit : -kLimit;
  return sum > kLimit ? kLimit : sum < -kLimit ? -kLimit : sum;
}

}  // namespace

// Only the low 32 bits take part, so a 100 ns count that wrapped still
// compares with its neighbours.
bool TimestampsClose(int64_t x, int64_t y) {
  const int32_t d = int32_t(uint32_t(uint64_t(x)) - uint32_t(uint64_t(y)));
  const int64_t magnitude = d < 0 ? -int64_t(d) : int64_t(d);
  return magnitude <= kCloseLimit;
}

void Demuxer::ApplyContinuity(PacketRecord* r) {
  const uint32_t pid = uint32_t(r->pid);
  const int64_t D = r->dts;
  auto it = continuity.find(pid);
  if (it == continuity.end()) {
    // The packet has already been read from the host, so it is delivered
    // even when its entry cannot be stored: raw, as every first packet of a
    // PID is, and the PID's next packet tries again.
    try {
      continuity.emplace(pid, PidContinuity{0, D, 0});
    } catch (const std::bad_alloc&) {
    }
    return;  // offset 0
  }
  PidContinuity& e = it->second;
  const int64_t delta = D - e.lastDts;
  int64_t offset = e.offset;
  // The new offset maps the raw timeline after the jump onto the raw one
  // before it; the offset already in force maps that onto what the host has
  // seen, so the two add up. Replacing the old offset would throw every jump
  // after the first back by the offsets before it.
  const bool jump = delta > kJumpLimit || delta < -kJumpLimit;
  if (jump) offset = AddOffsets(e.offset, DiscontinuityOffset(r, delta, e.lastDelta));
  // A jump is not a step of the timeline: the PID keeps its step from before
  // it. Otherwise the jump back after a single bad stamp would be measured
  // against the jump, and the PID would stay late by it for the rest of the
  // file.
  e = PidContinuity{jump ? e.lastDelta : delta, D, offset};
  r->pts += offset;
  r->dts += offset;
}

int64_t Demuxer::DiscontinuityOffset(const PacketRecord* r, int64_t delta, int64_t prevDelta) {
  if (!io || !fileInfo || fileInfo->programCount <= 0) return 0;
  const uint32_t p = uint32_t(r->pid);
  const ProgramInfo* program = &fileInfo->programs[0];
  for (int32_t i = 0; i < fileInfo->programCount; ++i) {
    if (ProgramCarries(fileInfo->programs[i], p)) {
      program = &fileInfo->programs[i];
      break;
    }
  }
  const uint32_t ref = program->firstAudioPid;
  // The reference stream continues its own old timeline by its last step.
  if (ref == p) return prevDelta - delta;

  const HostIo& h = *io;
  const int64_t S = startOffset;
  const int P = packetSize;
  const int32_t kind = StreamKindOfPid(fileInfo, ref);
  const int64_t D = r->dts;
  const int64_t own = D - delta;  // the PID's last raw dts before the jump

  const int64_t pos = h.tell(h.handle);
  const int32_t saved = h.setReadMode(h.handle, 0);
  int64_t index = (pos - S) / P;  // the packet after the one just delivered
  int64_t result = 0;

  [&] {
    // The reference stream's first time stamp after the jump.
    int64_t after = ScanForTimestamp(&index, P, h, kDiscontinuityScanPackets, S, kind, ref, 0);
    if (after == -1) return;
    while (!TimestampsClose(after, D)) {
      ++index;
      after = ScanForTimestamp(&index, P, h, kDiscontinuityScanPackets, S, kind, ref, 0);
      if (after == -1) return;
    }
    // Its last time stamp before the jump, and the one before that.
    int64_t before;
    for (;;) {
      --index;
      before = ScanForTimestamp(&index, P, h, kDiscontinuityScanPackets, S, kind, ref, 1);
      if (before == -1) return;
      if (TimestampsClose(before, own)) break;
      after = before;
    }
    --index;
    const int64_t earlier = ScanForTimestamp(&index, P, h, kDiscontinuityScanPackets, S, kind, ref, 1);
    if (earlier == -1) return;
    result = 2 * before - earlier - after;
  }();

  h.seek(h.handle, pos, 0);
  h.setReadMode(h.handle, saved);
  return result;
}

}  // namespace ormex
