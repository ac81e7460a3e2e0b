// SPDX-License-Identifier: LGPL-2.1-or-later
#include "probe/stamp_scan.h"
#include "ts/pes.h"

namespace ormex {

// Steps through packets in the shared probe buffer to pick out one PID's time stamps. Next and All
// both read through ReadAt, which seeks only when the wanted index does not follow the last packet
// read, and counts its host calls in cost_. A read stopped by a limit sets spent_, which tells it
// apart from the end of the file.
StampScanner::StampScanner(ProbeContext& c, int64_t maxReads, int64_t maxSeeks, SearchCost* cost)
    : c_(c), maxReads_(maxReads), maxSeeks_(maxSeeks), cost_(cost) {}

bool StampScanner::Affords(int64_t packets) const { return readsLeft() >= packets && seeksLeft() >= 1; }

bool StampScanner::ReadAt(int64_t index) {
  // This also keeps -1 from matching next_'s unknown mark, which would skip the seek.
  if (index < 0) return false;
  if (index != next_) {
    if (seeksLeft() < 1) {
      spent_ = true;
      return false;
    }
    ++cost_->seeks;
    SeekTo(c_, c_.startOffset + index * c_.stride);
  }
  if (readsLeft() < 1) {
    spent_ = true;
    // A seek just above may have moved the host, so the old next_ can no longer be relied on.
    next_ = -1;
    return false;
  }
  ++cost_->reads;
  if (!ReadExact(c_, c_.buffer, c_.stride)) {
    next_ = -1;  // where a short read leaves the host is its own affair
    return false;
  }
  next_ = index + 1;
  return true;
}

bool StampScanner::Next(uint32_t pid, int64_t from, int64_t limit, PidStamp* found) {
  const uint8_t* w = c_.buffer;
  for (int64_t i = from; i < from + limit; ++i) {
    if (!ReadAt(i)) return false;
    // A packet off the grid is passed over: the packets after it are read
    // at their own positions.
    if (!IsSync(w) || PacketPid(w) != pid || !PayloadUnitStart(w)) continue;
    const uint32_t t = WindowTimestamp(w, c_.stride);
    if (t == kNoTimestamp) continue;
    *found = PidStamp{i, t};
    return true;
  }
  return false;
}

bool StampScanner::All(uint32_t pid, int64_t from, int64_t to, std::vector<PidStamp>* out) {
  const uint8_t* w = c_.buffer;
  for (int64_t i = from; i < to; ++i) {
    // Stamps appended before the cut stay in out, which is not cleared on entry either.
    if (!ReadAt(i)) return false;
    if (!IsSync(w) || PacketPid(w) != pid || !PayloadUnitStart(w)) continue;
    const uint32_t t = WindowTimestamp(w, c_.stride);
    if (t != kNoTimestamp) out->push_back(PidStamp{i, t});
  }
  return true;
}

}  // namespace ormex
