// SPDX-License-Identifier: LGPL-2.1-or-later
#include "probe/stamp_watch.h"
#include "ts/pes.h"

namespace ormex {
namespace {

// Turns the packets that scans feed in into a record per PID of its jumps, last stamps and tick
// rate. BeginScan comes before a scan's Observe calls, so that stamps of two scans are not
// compared; what earlier scans found is kept. The queries only read what Observe stored.
constexpr int64_t kJumpLimit = 29000000;  // 2.9 s in 100 ns, as the continuity step counts a jump
constexpr int64_t kSecond = 90000;

int64_t Magnitude(int64_t x) { return x < 0 ? -x : x; }

}  // namespace

uint32_t WindowTimestamp(const uint8_t* w, int stride) {
  const int adaptation = AdaptationFieldSize(w);
  uint32_t pts = kNoTimestamp, dts = kNoTimestamp;
  // An adaptation field of 184 bytes in a 188-byte stride leaves no payload to parse.
  if (4 + adaptation >= stride) return kNoTimestamp;
  int32_t offset = 0, length = 0;
  ParsePesHeader(nullptr, w + 4 + adaptation, stride - adaptation - 4, w[1] & 0x40, &pts, &dts, &offset, &length);
  return dts;
}

void StampWatch::BeginScan(bool fromStart) {
  fromStart_ = fromStart;
  for (auto& entry : tracks_) {
    entry.second.live = false;
    entry.second.hasPrev = false;
  }
}

void StampWatch::Observe(uint32_t pid, int64_t index, const uint8_t* w, int stride) {
  if (fromStart_ && index > coveredTo_) coveredTo_ = index;
  if (!PayloadUnitStart(w) || pid == 0) return;
  const uint32_t t = WindowTimestamp(w, stride);
  if (t == kNoTimestamp) return;
  Track& k = tracks_[pid];
  if (k.live && Magnitude(TicksTo100ns(t) - TicksTo100ns(k.lastTicks)) > kJumpLimit) {
    k.jump = true;
    // A repeated scan from the start meets the same jumps: one stored with its after stamp at
    // index 500 is not added again, and the list stays in packet order.
    if (fromStart_ && (k.jumps.empty() || k.jumps.back().after.index < index)) {
      SeenJump j{{k.lastIndex, k.lastTicks}, {index, t}, 0, false};
      if (k.hasPrev && Magnitude(TicksTo100ns(k.lastTicks) - TicksTo100ns(k.prevTicks)) <= kJumpLimit) {
        j.step = TicksTo100ns(k.lastTicks) - TicksTo100ns(k.prevTicks);
        j.stepKnown = true;
      }
      k.jumps.push_back(j);
    }
    k.runIndex = index;
    k.runTicks = t;
  } else if (!k.live) {
    k.runIndex = index;
    k.runTicks = t;
  }
  // Must read live before it is set: at a scan's first stamp it is false, so older values are not
  // taken for a neighbour.
  k.hasPrev = k.live;
  k.live = true;
  k.prevIndex = k.lastIndex;
  k.prevTicks = k.lastTicks;
  k.lastIndex = index;
  k.lastTicks = t;
  if (fromStart_ && (!k.hasLastFromStart || index > k.lastFromStart.index)) {
    k.lastFromStart = PidStamp{index, t};
    k.hasLastFromStart = true;
  }
  // Magnitudes, because a backward scan meets falling ticks and indexes.
  const int64_t ticks = Magnitude(int32_t(t - k.runTicks));
  const int64_t packets = Magnitude(index - k.runIndex);
  // Requiring packets above 0 keeps Rate from dividing by zero.
  if (ticks > k.bestTicks && packets > 0) {
    k.bestTicks = ticks;
    k.bestPackets = packets;
  }
}

std::vector<SeenJump> StampWatch::JumpsFromStart(uint32_t pid) const {
  auto it = tracks_.find(pid);
  return it == tracks_.end() ? std::vector<SeenJump>{} : it->second.jumps;
}

bool StampWatch::LastFromStart(uint32_t pid, PidStamp* last) const {
  auto it = tracks_.find(pid);
  if (it == tracks_.end() || !it->second.hasLastFromStart) return false;
  *last = it->second.lastFromStart;
  return true;
}

bool StampWatch::SawJump(uint32_t pid) const {
  auto it = tracks_.find(pid);
  return it != tracks_.end() && it->second.jump;
}

double StampWatch::Rate(uint32_t pid) const {
  auto it = tracks_.find(pid);
  // A best stretch of 900000 ticks over 150 packets gives 6000; one of 45000 ticks, half a second,
  // gives 0.
  if (it == tracks_.end() || it->second.bestTicks < kSecond) return 0.0;
  return double(it->second.bestTicks) / double(it->second.bestPackets);
}

}  // namespace ormex
