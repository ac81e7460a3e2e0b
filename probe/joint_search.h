// SPDX-License-Identifier: LGPL-2.1-or-later
// The joint search's arithmetic, apart from its reads, so that it can be
// checked on its own.
#pragma once
#include <cstdint>
#include <vector>
#include "probe/joint_table.h"
#include "probe/stamp_scan.h"

namespace ormex {

// Ticks per packet between anchors: the median over pairs that move forward,
// and 1.4826 times their median absolute deviation; when at least three
// pairs lie within a quarter of seen (the rate the earlier scans saw, or
// else of the median), over those alone. Pairs marked in skip take no part.
struct AnchorRate {
  double rho = 0.0;
  double sigma = 0.0;
};
AnchorRate RateOfAnchors(const std::vector<PidStamp>& anchors, const std::vector<bool>& skip, double seen);

// The pair may hold a joint: its stamps wrap inside it, or it moved further
// from its packet count's prediction than the noise of the rate allows.
bool PairSuspicious(const PidStamp& a, const PidStamp& b, const AnchorRate& rate);

// A stream's length in ticks from its first to its closing stamp across the
// joints and open intervals of its program that lie between them; false when
// none lies between them (the plain difference then stands).
bool LengthAcrossMarks(const ProgramTimeline& t, const StreamMarks& m, int64_t* ticks);

// The running total of offsets in force at packet index (0 before the
// first joint); false when no joint lies at or before it.
bool TotalInForce(const ProgramTimeline& t, int64_t index, int64_t* total);

// Fills in step (where it is left to the joint before), offset and running
// total of joints already in packet order.
void SettleOffsets(std::vector<Joint>* joints, const std::vector<bool>& stepKnown);

}  // namespace ormex
