// SPDX-License-Identifier: LGPL-2.1-or-later
// Every fixed scan budget of the plug-in in one table: how many packets or
// blocks each forward, backward and sync scan may examine. The fuzz build
// divides them, so that an input that spends a whole budget costs
// milliseconds instead of seconds, while every loop stays reachable and every
// bound can still be hit by a file of a few hundred kilobytes. Normal builds
// use the full values.
#pragma once
#include <cstdint>

namespace ormex::budget {

struct ScanBudgets {
  int patPackets;                 // PAT acquisition
  int forwardScanPackets;         // each forward probe scan (PES, codecs, first time stamps)
  int endBackwardSteps;           // end-of-file scan, single steps backward
  int endWindowPackets;           // end-of-file scan, packets per forward window
  int endWindowPid0Cut;           // end-of-file scan, PID 0 packets that cut a window short
  int seekFirstTimestampPackets;  // time seek, the PID's first time stamp
  int seekIterationPackets;       // time seek, each probe
  int discontinuityPackets;       // each scan around a time stamp jump
  int extraDataPackets;           // packets of the PID searched for VC-1 headers
  int syncScanBlocks;             // ScanForSync, 1024-byte blocks
  int lastSyncCoarseBlocks;       // FindLastSyncBefore, coarse blocks
  int lastSyncFineBlocks;         // FindLastSyncBefore, 2048-byte fine blocks
  // The coarse step spans exactly the fine walk, so the fine phase ends on
  // the accepted coarse block whatever the divisor.
  constexpr int64_t lastSyncCoarseStep() const { return int64_t(lastSyncFineBlocks) * kLastSyncBlock; }

  static constexpr int kLastSyncBlock = 2048;
};

// A budget divided by divisor, never below a few units.
constexpr int Divided(int full, int divisor) {
  constexpr int kFloor = 4;
  return divisor <= 1 ? full : (full / divisor < kFloor ? kFloor : full / divisor);
}

constexpr ScanBudgets MakeScanBudgets(int divisor) {
  ScanBudgets b{};
  b.patPackets = Divided(300000, divisor);
  b.forwardScanPackets = Divided(32769, divisor);
  b.endBackwardSteps = Divided(10000, divisor);
  b.endWindowPackets = Divided(10000, divisor);
  b.endWindowPid0Cut = Divided(100, divisor);
  b.seekFirstTimestampPackets = Divided(10000, divisor);
  b.seekIterationPackets = Divided(5000, divisor);
  b.discontinuityPackets = Divided(1000000, divisor);
  b.extraDataPackets = Divided(10000, divisor);
  b.syncScanBlocks = Divided(102400, divisor);
  b.lastSyncCoarseBlocks = Divided(100, divisor);
  b.lastSyncFineBlocks = Divided(5120, divisor);
  return b;
}

// The fuzzing build's divisor: small enough budgets that whole-file inputs
// run at hundreds of executions a second per worker under the sanitizers.
inline constexpr int kFuzzDivisor = 256;

// Only the fuzz build (ORMEX_FUZZ=ON, scripts/fuzz.sh) defines
// ORMEX_FUZZING_BUILD. The conventional fuzzing macro alone, from flags meant
// for some other library, must not turn a plug-in that ships into one with
// divided budgets.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) && !defined(ORMEX_FUZZING_BUILD)
#error "FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION outside the fuzz build (configure with -DORMEX_FUZZ=ON)"
#endif

#ifdef ORMEX_FUZZING_BUILD
inline constexpr int kDivisor = kFuzzDivisor;
#else
inline constexpr int kDivisor = 1;
#endif

inline constexpr ScanBudgets kScan = MakeScanBudgets(kDivisor);

}  // namespace ormex::budget
