// SPDX-License-Identifier: LGPL-2.1-or-later
// The state of one probe run and the packet loop its forward scans share.
#pragma once
#include <cstring>
#include <map>
#include <ormex/codec.h>
#include <ormex/host_io.h>
#include <ormex/media_info.h>
#include "probe/probe.h"
#include "probe/stamp_watch.h"
#include "ts/packet.h"
#include "ts/scan_budgets.h"

namespace ormex {

constexpr int kProbeBufferSize = 81920;   // one block for the whole run
constexpr int kStrideSearchBytes = 20480;  // where the packet size is decided
constexpr int kForwardScanLimit = budget::kScan.forwardScanPackets;  // packets per forward scan

struct ProbeContext {
  HostIo io;
  const ProbeServices* services;
  MediaFileInfo* info;  // the current description; rebuilds replace it
  uint8_t* buffer;      // kProbeBufferSize bytes; the window sits at its start
  int64_t fileSize;
  int32_t bytesAtStart;  // what the first read delivered, at most kProbeBufferSize
  int32_t stride;
  int32_t startOffset;
  std::map<uint32_t, CodecState> codecStates;  // by PID, from codec inspection on
  // The file position the probe's own reads and seeks leave the host at, so
  // that a window's packet index is known without asking the host.
  int64_t position = 0;
  StampWatch watch;                         // time stamps of the packets the scans read
  std::map<uint32_t, StreamMarks> marks;    // by PID: where first and closing stamps were found
  JointTable* joints = nullptr;             // where the joint table goes, or null
  SearchCost jointCost;                     // what the joint search read
};

// A read counts only when it delivers every byte asked for.
inline bool ReadExact(ProbeContext& c, uint8_t* to, int32_t size) {
  if (c.io.read(c.io.handle, to, size) != size) return false;
  c.position += size;
  return true;
}
inline void SeekTo(ProbeContext& c, int64_t position) {
  c.io.seek(c.io.handle, position, 0);
  c.position = position;
}
inline void SeekToStart(ProbeContext& c) { SeekTo(c, c.startOffset); }

void LogLostSync(const ProbeContext& c);

// The packet index of the window just read (its first byte sits one stride
// before the position).
inline int64_t WindowIndex(const ProbeContext& c) { return (c.position - c.stride - c.startOffset) / c.stride; }

// Reads packets from the current position, repairing a lost sync byte, and
// hands each window and its PID to step until step returns false, limit
// packets were taken or a read came up short. Allocates nothing.
template <typename Step>
void ScanPacketsUntil(ProbeContext& c, int limit, Step step) {
  uint8_t* const w = c.buffer;
  const int stride = c.stride;
  c.watch.BeginScan(c.position == c.startOffset);
  if (!ReadExact(c, w, stride)) return;
  int counter = 0;
  for (;;) {
    if (counter >= limit) return;
    ++counter;
    uint32_t pid = PacketPid(w);
    if (!IsSync(w)) {
      LogLostSync(c);
      // The next stride bytes show where the packets really start.
      if (!ReadExact(c, w + stride, stride)) return;
      int k = 1;
      while (k < stride && !(w[k] == kSyncByte && w[k + stride] == kSyncByte)) ++k;
      std::memmove(w, w + k, stride);
      if (k == stride) continue;  // no boundary: the second packet is tested as read
      c.io.seek(c.io.handle, int64_t(k) - stride, 1);
      c.position += int64_t(k) - stride;
      pid = PacketPid(w);
    }
    if (PayloadUnitStart(w) && pid != 0) c.watch.Observe(pid, WindowIndex(c), w, stride);
    if (!step(w, pid)) return;
    if (!ReadExact(c, w, stride)) return;
  }
}

template <typename Step>
void ScanPackets(ProbeContext& c, int limit, Step step) {
  ScanPacketsUntil(c, limit, step);
  // A scan ends at the end of the last window it read (a short read leaves
  // the position where it was).
  c.watch.Reached(c.position);
}

// Phases, in the order the driver runs them.
void AcquirePat(ProbeContext& c);
void AcquirePmts(ProbeContext& c);
void DiscoverPesStreams(ProbeContext& c);
void InspectCodecs(ProbeContext& c);
void FindFirstTimestamps(ProbeContext& c);
void FindLastTimestamps(ProbeContext& c);
// Finds the joints of every program whose time stamps the gate finds
// suspect, and puts durations and start times on the continuous timeline.
void FindJoints(ProbeContext& c);
void DeriveTimes(MediaFileInfo* info);

// trunc(seconds x frame rate + 0.5); INT32_MIN where an int32 cannot hold it.
int32_t FrameCount(double seconds, double frameRate);

// The last time-stamped PES start of pid in [lo, hi), lo being its first
// one, found by bisection and a last stretch read whole; false when nothing
// could be read.
bool FindClosingStamp(ProbeContext& c, uint32_t pid, int64_t lo, int64_t hi, uint32_t* ticks, int64_t* index);

// Rebuild 1 keeps the programs that have video or audio, with all their
// streams; rebuild 2 keeps the streams that showed a time stamp. Both
// release the old description and return the new one, or null when the
// media description library fails them.
MediaFileInfo* DropProgramsWithoutStreams(MediaFileInfo* old);
MediaFileInfo* DropStreamsWithoutTimestamps(MediaFileInfo* old);

// Walks every video and audio stream of every program, in order.
template <typename Fn>
void ForEachAvStream(MediaFileInfo* info, Fn fn) {
  for (int32_t i = 0; i < info->programCount; ++i) {
    ProgramInfo& p = info->programs[i];
    for (int32_t v = 0; v < p.videoStreamCount; ++v) fn(p.videoStreams[v]);
    for (int32_t a = 0; a < p.audioStreamCount; ++a) fn(p.audioStreams[a]);
  }
}

}  // namespace ormex
