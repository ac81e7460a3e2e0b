// SPDX-License-Identifier: LGPL-2.1-or-later
// What the probe's scans saw of each PID's time stamps, kept so that the
// joint search can be gated on bytes that were read anyway.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace ormex {

// The DTS (or PTS) of a packet that starts a PES, in 90 kHz ticks, or
// kNoTimestamp.
uint32_t WindowTimestamp(const uint8_t* w, int stride);

// Where a stream's first and closing time stamps were found.
struct StreamMarks {
  int64_t firstIndex = -1;  // packet indexes, -1 until found
  int64_t lastIndex = -1;
  uint32_t firstTicks = 0;
  uint32_t lastTicks = 0;
};

// A time-stamped PES start of one PID.
struct PidStamp {
  int64_t index;  // packet index of the PES start
  uint32_t ticks;
};

// Two consecutive stamps of one PID more than 2.9 s apart, seen by a scan
// from the first packet, with the step before them when it was no jump.
struct SeenJump {
  PidStamp before, after;
  int64_t step;  // 100 ns
  bool stepKnown;
};

// Host calls the joint search made, beside the phases' own.
struct SearchCost {
  int64_t reads = 0;
  int64_t seeks = 0;
};

class StampWatch {
 public:
  // Stamps are compared with their neighbours inside one scan only; a scan
  // from the first packet reads the file from its start without a gap.
  void BeginScan(bool fromStart = true);
  // The window at index on pid, read by a scan in either direction. Only a
  // window that starts a PES can carry a stamp: callers may skip the rest.
  void Observe(uint32_t pid, int64_t index, const uint8_t* w, int stride);
  // A scan's window ending at byte position end was read (cheap enough for
  // every packet: no index is worked out until asked for).
  void Reached(int64_t end) {
    if (fromStart_ && end > coveredEnd_) coveredEnd_ = end;
  }
  // Two consecutive stamps of pid lay more than 2.9 s apart.
  bool SawJump(uint32_t pid) const;
  // Ticks per packet over pid's longest stretch without such a jump, when
  // it spans at least a second; else 0.
  double Rate(uint32_t pid) const;

  // The last packet index the scans from the first packet reached, -1 none.
  int64_t CoveredTo(int64_t startOffset, int stride) const {
    const int64_t to = coveredEnd_ < 0 ? -1 : (coveredEnd_ - stride - startOffset) / stride;
    return coveredTo_ > to ? coveredTo_ : to;
  }
  // pid's jumps in that stretch, in packet order, and its last stamp there.
  std::vector<SeenJump> JumpsFromStart(uint32_t pid) const;
  bool LastFromStart(uint32_t pid, PidStamp* last) const;

 private:
  struct Track {
    bool live = false;  // a stamp of the current scan
    bool hasPrev = false;
    int64_t lastIndex = 0;
    uint32_t lastTicks = 0;
    int64_t prevIndex = 0;  // the stamp before the last one
    uint32_t prevTicks = 0;
    int64_t runIndex = 0;  // where the current stretch began
    uint32_t runTicks = 0;
    bool jump = false;
    int64_t bestTicks = 0;
    int64_t bestPackets = 0;
    bool hasLastFromStart = false;
    PidStamp lastFromStart{0, 0};
    std::vector<SeenJump> jumps;  // from the start, in packet order
  };
  bool fromStart_ = false;
  int64_t coveredTo_ = -1;
  int64_t coveredEnd_ = -1;
  std::map<uint32_t, Track> tracks_;
};

}  // namespace ormex
