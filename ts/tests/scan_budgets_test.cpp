// SPDX-License-Identifier: LGPL-2.1-or-later
// The scan budget table: full values in normal builds, and divided values
// that still leave every bound within reach of a fuzzer-sized input.
#include "ts/scan_budgets.h"

#include <gtest/gtest.h>

namespace ormex::budget {
namespace {

struct Row {
  const char* name;
  int ScanBudgets::*field;
  int full;
};

const Row kRows[] = {
    {"PAT packets", &ScanBudgets::patPackets, 300000},
    {"forward scan packets", &ScanBudgets::forwardScanPackets, 32769},
    {"end scan backward steps", &ScanBudgets::endBackwardSteps, 10000},
    {"end scan window packets", &ScanBudgets::endWindowPackets, 10000},
    {"end scan PID 0 cut", &ScanBudgets::endWindowPid0Cut, 100},
    {"seek first time stamp packets", &ScanBudgets::seekFirstTimestampPackets, 10000},
    {"seek iteration packets", &ScanBudgets::seekIterationPackets, 5000},
    {"discontinuity scan packets", &ScanBudgets::discontinuityPackets, 1000000},
    {"extra data packets", &ScanBudgets::extraDataPackets, 10000},
    {"sync scan blocks", &ScanBudgets::syncScanBlocks, 102400},
    {"last sync coarse blocks", &ScanBudgets::lastSyncCoarseBlocks, 100},
    {"last sync fine blocks", &ScanBudgets::lastSyncFineBlocks, 5120},
};

TEST(ScanBudgets, NormalBuildUsesTheFullValues) {
  EXPECT_EQ(kDivisor, 1);
  for (const Row& row : kRows) EXPECT_EQ(kScan.*row.field, row.full) << row.name;
  EXPECT_EQ(kScan.lastSyncCoarseStep(), 10485760);  // 10 MiB: the fine walk ends on the coarse find
}

TEST(ScanBudgets, DividedBudgetsStayReachable) {
  constexpr int64_t kFuzzInput = 256 << 10;  // the fuzzers' largest input
  for (int divisor : {kFuzzDivisor, 1 << 20}) {
    const ScanBudgets b = MakeScanBudgets(divisor);
    for (const Row& row : kRows) {
      EXPECT_GE(b.*row.field, 4) << row.name << " / " << divisor;
      EXPECT_LE(b.*row.field, row.full) << row.name << " / " << divisor;
    }
    EXPECT_EQ(b.lastSyncCoarseStep(), int64_t(b.lastSyncFineBlocks) * 2048);
    if (divisor != kFuzzDivisor) continue;
    // The bounds that only a long enough file can exhaust: a PAT-less file
    // of 204-byte units, and a coarse walk over its whole length.
    EXPECT_LT(int64_t(b.patPackets) * 204, kFuzzInput);
    EXPECT_LT(int64_t(b.lastSyncCoarseBlocks) * b.lastSyncCoarseStep(), kFuzzInput);
    EXPECT_LT((int64_t(b.endBackwardSteps) + 10 * int64_t(b.endWindowPackets)) * 204, kFuzzInput);
    EXPECT_LE(b.endWindowPid0Cut, b.endWindowPackets);  // a window can still be cut short
    EXPECT_GE(b.forwardScanPackets, 100);  // a broadcast's first headers still fit in a scan
  }
}

}  // namespace
}  // namespace ormex::budget
