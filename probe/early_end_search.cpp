// SPDX-License-Identifier: LGPL-2.1-or-later
// The closing time stamp of a stream that ends before the end scan's
// backward steps: its presence is bisected between its first stamp and the
// steps, one scan per halving, and the last stretch is read whole. A phantom
// (one damaged packet that looked like a new stream) finds only its first
// stamp again and so gets no length.
#include <algorithm>
#include "probe/stamp_scan.h"

namespace ormex {
namespace {

constexpr int64_t kScanPackets = budget::kScan.seekIterationPackets;

}  // namespace

bool FindClosingStamp(ProbeContext& c, uint32_t pid, int64_t lo, int64_t hi, uint32_t* ticks, int64_t* index) {
  SearchCost cost;
  StampScanner scan(c, -1, -1, &cost);
  PidStamp last{-1, 0};
  while (hi - lo > kScanPackets) {
    const int64_t mid = lo + (hi - lo) / 2;
    PidStamp x;
    if (scan.Next(pid, mid, std::min(kScanPackets, hi - mid), &x)) {
      last = x;
      lo = x.index + 1;
    } else {
      hi = mid;
    }
  }
  std::vector<PidStamp> tail;
  scan.All(pid, lo, hi, &tail);
  if (!tail.empty()) last = tail.back();
  if (last.index < 0) return false;
  *ticks = last.ticks;
  *index = last.index;
  return true;
}

}  // namespace ormex
