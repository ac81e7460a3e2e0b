// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading one PID's time stamps at given packet indexes, for the searches
// that run after the end scan: one packet per host call through the probe's
// buffer, every read and seek counted against a budget.
#pragma once
#include <cstdint>
#include <vector>
#include "probe/probe_context.h"

namespace ormex {

class StampScanner {
 public:
  // maxReads / maxSeeks < 0: no limit.
  StampScanner(ProbeContext& c, int64_t maxReads, int64_t maxSeeks, SearchCost* cost);

  // The first stamp of pid at an index in [from, from + limit), or false
  // (none, a short read: the file has ended, or the budget is spent).
  bool Next(uint32_t pid, int64_t from, int64_t limit, PidStamp* found);
  // Appends every stamp of pid in [from, to) to out; false when a short read
  // or the budget cut it.
  bool All(uint32_t pid, int64_t from, int64_t to, std::vector<PidStamp>* out);

  // Room for a scan of packets more reads and one seek.
  bool Affords(int64_t packets) const;
  bool Spent() const { return spent_; }
  int64_t readsLeft() const { return maxReads_ < 0 ? INT64_MAX : maxReads_ - cost_->reads; }
  int64_t seeksLeft() const { return maxSeeks_ < 0 ? INT64_MAX : maxSeeks_ - cost_->seeks; }

 private:
  // Reads the packet at index into the window; false at a short read or
  // when the budget is spent.
  bool ReadAt(int64_t index);

  ProbeContext& c_;
  int64_t maxReads_, maxSeeks_;
  SearchCost* cost_;
  bool spent_ = false;
  int64_t next_ = -1;  // the index the host's position stands at, -1 unknown
};

}  // namespace ormex
