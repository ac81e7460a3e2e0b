// SPDX-License-Identifier: LGPL-2.1-or-later
// Inputs the fuzzers found, kept as regression tests (the sanitizer build
// turns any return of the fault into a failure).
#include <gtest/gtest.h>
#include <cstdint>
#include "plugin/entry.h"
#include "tests/robustness/scenarios.h"

namespace ormex::test {
namespace {

// demux_fuzzer: an index seek to INT64_MIN multiplied the index by the packet
// size in signed 64-bit arithmetic (undefined). A target whose position no
// 64-bit offset holds is a seek the host could not do either: the file stays
// and the result is the index where it is.
TEST(FuzzRegression, IndexSeeksAtTheEndsOfTheRange) {
  MemoryIo mem(AvFile(192));
  ::Demuxer* d = Quietly([&] { return DemuxOpen(mem.io(), 0, 0, 0); });
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(DemuxSeek(d, 7, ORMEX_SEEK_INDEX, 0), 7);
  const int64_t at = mem.position();
  ASSERT_EQ(at, 4 + 7 * 192);  // after the first unit's 4-byte prefix
  for (int64_t target : {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX / 192 + 1, -(INT64_MAX / 192) - 2}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(DemuxSeek(d, target, ORMEX_SEEK_INDEX, 0), 7);
    EXPECT_EQ(mem.position(), at);
    EXPECT_EQ(mem.readMode(), 1);
  }
  // The largest index that still has a position is sought as asked.
  const int64_t far = INT64_MAX / 192 - 1;
  EXPECT_EQ(DemuxSeek(d, far, ORMEX_SEEK_INDEX, 0), far);
  DemuxClose(d);
}

// demux_fuzzer: time seeks to targets near INT64_MAX and INT64_MIN overflowed
// the goal (first time stamp + target) and the steps from it.
TEST(FuzzRegression, TimeSeeksAtTheEndsOfTheRange) {
  MemoryIo mem(AvFile(188));
  ::Demuxer* d = Quietly([&] { return DemuxOpen(mem.io(), 0, 0, 0); });
  ASSERT_NE(d, nullptr);
  for (int64_t target : {INT64_MIN, INT64_MIN + 12345, INT64_MAX, INT64_MAX - 12345}) {
    SCOPED_TRACE(target);
    const int64_t result = DemuxSeek(d, target, ORMEX_SEEK_TIME, 0x101);
    // No landing within 0.5 s of such a goal: the fallback answers the target
    // (-1 would be a seek given up on a file that has every time stamp).
    EXPECT_EQ(result, target);
    EXPECT_EQ(mem.readMode(), 1);
  }
  DemuxClose(d);
}

}  // namespace
}  // namespace ormex::test
