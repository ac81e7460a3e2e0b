// SPDX-License-Identifier: LGPL-2.1-or-later
// Adaptation-field size, the sync-run test and the two file searches, on
// packets and files made with the test writer.
#include "ts/packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/memory_io.h"
#include "tests/support/ts_writer.h"

namespace ormex {
namespace {

using test::Bytes;
using test::MemoryIo;
using test::TsWriter;

// A clean file: optional junk, then null packets in units of the given size.
Bytes CleanFile(size_t packets, int unitSize = 188, size_t junk = 0) {
  TsWriter w(unitSize);
  if (junk) w.Junk(junk);
  for (size_t i = 0; i < packets; ++i) w.Null();
  return w.bytes();
}

TEST(AdaptationFieldSize, ByHeaderBytes) {
  struct Case {
    uint8_t byte3, byte4;
    int expected;
  } cases[] = {
      {0x30, 0, 1},     // empty field: just the length byte
      {0x10, 0x55, 0},  // no field: byte 4 is payload
      {0x20, 183, 184},
      {0x30, 255, 256},  // not checked against the packet here
  };
  for (const Case& c : cases) {
    uint8_t p[188] = {0x47, 0x00, 0x11, c.byte3, c.byte4};
    EXPECT_EQ(AdaptationFieldSize(p), c.expected) << int(c.byte3) << " " << int(c.byte4);
    PacketRecord record{};
    record.buffer = p;
    EXPECT_EQ(AdaptationFieldSize(&record), c.expected);
  }
  EXPECT_EQ(AdaptationFieldSize(static_cast<const uint8_t*>(nullptr)), 0);
  EXPECT_EQ(AdaptationFieldSize(static_cast<const PacketRecord*>(nullptr)), 0);
  PacketRecord empty{};
  EXPECT_EQ(AdaptationFieldSize(&empty), 0);
}

TEST(CountSyncRun, CleanPacketsFromOffsetZero) {
  Bytes file = CleanFile(120);
  const uint8_t* sync = nullptr;
  EXPECT_EQ(CountSyncRun(file.data(), 20480, 188, &sync), 108);
  EXPECT_EQ(sync, file.data());
}

TEST(CountSyncRun, PrefixedUnitsRunFromOffsetFour) {
  Bytes file = CleanFile(120, 192);
  const uint8_t* sync = nullptr;
  EXPECT_EQ(CountSyncRun(file.data(), 20480, 192, &sync), (20480 - 1 - 4) / 192);
  EXPECT_EQ(sync - file.data(), 4);
}

TEST(CountSyncRun, SyncBytesOnlyInTheLastStrideFindNothing) {
  Bytes buffer(1000, 0x00);
  for (int i = 1000 - 188; i < 1000; i += 37) buffer[i] = 0x47;
  const uint8_t* untouched = reinterpret_cast<const uint8_t*>(0x1234);
  const uint8_t* sync = untouched;
  EXPECT_EQ(CountSyncRun(buffer.data(), 1000, 188, &sync), 0);
  EXPECT_EQ(sync, untouched);
  EXPECT_EQ(CountSyncRun(buffer.data(), 0, 188, &sync), 0);
  EXPECT_EQ(CountSyncRun(buffer.data(), -5, 188, &sync), 0);
  EXPECT_EQ(sync, untouched);
}

TEST(CountSyncRun, FalseSyncByteIsSkipped) {
  // A lone 0x47 at offset 3, real packets from offset 10; the lone byte's
  // multiples land inside packets, not on sync bytes.
  Bytes buffer(3, 0x00);
  buffer.push_back(0x47);
  buffer.resize(10, 0x00);
  Bytes packets = CleanFile(10);
  buffer.insert(buffer.end(), packets.begin(), packets.end());
  const uint8_t* sync = nullptr;
  EXPECT_EQ(CountSyncRun(buffer.data(), int(buffer.size()), 188, &sync), 9);
  EXPECT_EQ(sync - buffer.data(), 10);
  // No null output pointer needed.
  EXPECT_EQ(CountSyncRun(buffer.data(), int(buffer.size()), 188, nullptr), 9);
}

// The sync-run test as defined: the first offset whose 0x47 repeats every
// stride to the end of the buffer, tried one offset after another.
int ReferenceSyncRun(const Bytes& b, int length, int stride, int* at) {
  for (int i = 0; i + stride < length; ++i) {
    if (b[size_t(i)] != 0x47) continue;
    int count = 0;
    int k = i + stride;
    while (k < length && b[size_t(k)] == 0x47) {
      ++count;
      k += stride;
    }
    if (k >= length) {
      *at = i;
      return count;
    }
  }
  return 0;
}

TEST(CountSyncRun, MatchesTheDefinitionOnDenseAndPlantedBuffers) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const int length = int(rng() % 2600);
    static const int kStrides[] = {188, 192, 204, 1, 2, 16, 17, 3000};
    const int stride = kStrides[rng() % 8];
    Bytes b(static_cast<size_t>(length));
    // Sync bytes dense enough that false pairs and broken runs are common.
    const unsigned density = 1 + rng() % 6;
    for (uint8_t& x : b) x = rng() % density == 0 ? 0x47 : uint8_t(rng());
    if (length > 0 && rng() % 2) {
      for (int k = int(rng() % unsigned(length)); k < length; k += stride) b[size_t(k)] = 0x47;
      if (rng() % 3 == 0) b[size_t(rng() % unsigned(length))] = 0x00;  // maybe break it
    }
    int want = -1;
    const int expected = ReferenceSyncRun(b, length, stride, &want);
    const uint8_t* sync = nullptr;
    EXPECT_EQ(CountSyncRun(b.data(), length, stride, &sync), expected) << round;
    if (expected > 0) {
      EXPECT_EQ(sync - b.data(), want) << round;
    } else {
      EXPECT_EQ(sync, nullptr) << round;
    }
    // Asked only for a run longer than some count: the same run when it is
    // longer, nothing when it is not.
    const int longest = length > 0 ? (length - 1) / stride : 0;
    for (int shorter : {0, 1, expected - 1, expected, expected + 1, longest - 1, longest, int(rng() % 120)}) {
      if (shorter < 0) continue;
      const uint8_t* found = nullptr;
      const int got = CountSyncRunLongerThan(b.data(), length, stride, shorter, &found);
      if (expected > shorter) {
        EXPECT_EQ(got, expected) << round << " " << shorter;
        EXPECT_EQ(found - b.data(), want) << round << " " << shorter;
      } else {
        EXPECT_EQ(got, 0) << round << " " << shorter;
        EXPECT_EQ(found, nullptr) << round << " " << shorter;
      }
    }
  }
}

TEST(ScanForSync, CleanFileBackwardAndForward) {
  MemoryIo mem(CleanFile(2000));
  struct Case {
    int64_t from;
    uint8_t forward;
    int64_t expected;
  } cases[] = {
      {100000, 0, 99828},     // last packet start before the position
      {100000, 1, 100016},    // first packet start at or after it
      {188 * 300, 0, 188 * 299},
      {188 * 300, 1, 188 * 300},
      {188 * 300, 7, 188 * 300},  // any non-zero flag is forward
  };
  for (const Case& c : cases) {
    mem.io().seek(&mem, c.from, 0);
    EXPECT_EQ(ScanForSync(188, c.forward, mem.io()), c.expected) << c.from << " forward " << int(c.forward);
  }
}

TEST(ScanForSync, BlockAcceptedOnlyWithFirstSyncBeforeOffset272) {
  // At stride 188 a 1024-byte block holding a run from offset 272 has only
  // three further sync bytes; the forward search moves on to the next block.
  struct Case {
    size_t junk;
    int64_t expected;
  } cases[] = {{271, 271}, {272, 1024}};
  for (const Case& c : cases) {
    MemoryIo mem(CleanFile(40, 188, c.junk));
    EXPECT_EQ(ScanForSync(188, 1, mem.io()), c.expected) << c.junk;
  }
}

TEST(ScanForSync, ExhaustedBudgetAcceptsARunOfExactlyThree) {
  // A 1024-byte file: the backward search keeps re-reading block 0 (seeks
  // before the start fail) until its budget runs out.
  struct Case {
    size_t junk;
    size_t packets;
    int64_t expected;
  } cases[] = {
      {272, 4, 272 + 3 * 188},  // run of 3: accepted at the end
      {460, 3, -1},             // run of 2: nothing
  };
  for (const Case& c : cases) {
    MemoryIo mem(CleanFile(c.packets, 188, c.junk));
    ASSERT_EQ(mem.data().size(), 1024u);
    mem.io().seek(&mem, 1024, 0);
    EXPECT_EQ(ScanForSync(188, 0, mem.io()), c.expected) << c.junk;
  }
}

TEST(ScanForSync, ForwardIntoACutLastPacketFindsARealPacketStart) {
  // The file ends 1000 bytes after a packet start, inside a packet: the last
  // block comes up short but still holds a run.
  Bytes file = CleanFile(60);
  file.resize(188 * 45 + 1000);
  MemoryIo mem(file);
  mem.io().seek(&mem, 188 * 45, 0);
  int64_t found = ScanForSync(188, 1, mem.io());
  EXPECT_EQ(found, 188 * 45);
  ASSERT_GE(found, 0);
  EXPECT_EQ(file[size_t(found)], 0x47);
}

TEST(ScanForSync, NoSyncAnywhere) {
  MemoryIo mem(Bytes(8192, 0x00));
  mem.io().seek(&mem, 4096, 0);
  EXPECT_EQ(ScanForSync(188, 0, mem.io()), -1);
}

// A few tens of MiB of clean packets, shared by the searches from the end.
class FindLastSyncBeforeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new Bytes(CleanFile(30 * 1024 * 1024 / 188)); }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }
  static void ExpectPacketInsideBlock(int64_t found) {
    ASSERT_GE(found, 0);
    EXPECT_EQ(found % 188, 0);
    EXPECT_LE(found % 2048 + 188, 2048) << found;
  }
  static Bytes* file_;
};
Bytes* FindLastSyncBeforeTest::file_ = nullptr;

TEST_F(FindLastSyncBeforeTest, LastWholePacketOfACleanFile) {
  MemoryIo mem(*file_);
  const int64_t last = int64_t(file_->size()) - 188;
  const int64_t found = FindLastSyncBefore(last, 188, mem.io());
  ExpectPacketInsideBlock(found);
  EXPECT_LE(found, last);
  // From the highest block below the position's 2048-byte boundary.
  EXPECT_GE(found, last / 2048 * 2048 - 2048);
}

TEST_F(FindLastSyncBeforeTest, FarFromTheEndLandsAlmostTenMiBHigher) {
  MemoryIo mem(*file_);
  const int64_t position = 5 * 1024 * 1024 + 777;
  const int64_t rounded = position / 2048 * 2048;
  const int64_t found = FindLastSyncBefore(position, 188, mem.io());
  ExpectPacketInsideBlock(found);
  // The first fine block: just below the block one coarse step above.
  EXPECT_GE(found, rounded + 10485760 - 4096);
  EXPECT_LT(found, rounded + 10485760 - 2048);
}

TEST(FindLastSyncBefore, PrefixedUnits) {
  Bytes file = CleanFile(20000, 192);
  MemoryIo mem(file);
  const int64_t last = int64_t(file.size()) - 188;
  const int64_t found = FindLastSyncBefore(last, 192, mem.io());
  ASSERT_GE(found, 0);
  EXPECT_EQ(found % 192, 4);
  EXPECT_LE(found, last);
  EXPECT_LE(found % 2048 + 188, 2048);
}

TEST(FindLastSyncBefore, NothingInSync) {
  MemoryIo mem(Bytes(64 * 1024, 0x00));
  EXPECT_EQ(FindLastSyncBefore(60000, 188, mem.io()), -1);
}

// A search that comes to the start of the file (its next block's seek before
// byte 0 fails, so the block would be read again) or to its end (reads there
// deliver nothing) ends on that block with the result its whole budget of
// the same block would give: accepted with a run of exactly 3, else -1.
TEST(ScanForSync, StopsWhereTheFileEndsWithTheExhaustedSearchsResult) {
  // 300 bytes of junk, four packets at 300, 488, 676 and 864, then zeros.
  Bytes file(300, 0x00);
  const Bytes packets = CleanFile(4);
  file.insert(file.end(), packets.begin(), packets.end());
  file.resize(3000, 0x00);
  struct Case {
    int64_t from;
    uint8_t forward;
    int64_t expected;
  } cases[] = {
      {2048 + 10, 0, 864},  // ends on [10, 1034): from 300 a run of 3 to its end
      {2048 + 28, 0, 864},
      {2048 + 400, 0, -1},  // ends on [400, 1424): the run from 488 breaks at 1052
      {500, 0, -1},         // the first block's seek fails already: [500, 1524) over and over
      {1500, 1, -1},        // forward into the zeros up to the end
      {2999, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    MemoryIo mem(file);
    mem.io().seek(&mem, c.from, 0);
    mem.clearCalls();
    const int64_t found = ScanForSync(188, c.forward, mem.io());
    EXPECT_EQ(found, c.expected);
    // A handful of blocks, not the budget's 102400.
    EXPECT_LE(mem.calls().size(), 20u);
  }
}


}  // namespace
}  // namespace ormex
