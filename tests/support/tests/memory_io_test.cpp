// SPDX-License-Identifier: LGPL-2.1-or-later
// The in-memory HostIo: what each callback returns, what it records, and the
// faults it injects.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/memory_io.h"

namespace ormex::test {
namespace {

// Drives the in-memory file through the callbacks of its HostIo and checks each result against the
// object's own accessors and call log. The data built here holds the value i at offset i (modulo
// 256), so a byte read back tells which offset it came from. Faults are switched on through public
// fields, some of them between two calls on the same object.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t(0));
  return v;
}

TEST(MemoryIo, EveryCallRecordedWithResultAndPosition) {
  MemoryIo m(Counting(10));
  HostIo io = m.io();
  ASSERT_EQ(io.handle, &m);
  ASSERT_TRUE(io.read && io.seek && io.tell && io.size && io.setReadMode);

  uint8_t buf[16] = {};
  EXPECT_EQ(io.read(io.handle, buf, 4), 4);
  EXPECT_EQ(buf[3], 3);
  EXPECT_EQ(io.seek(io.handle, 2, 1), 0);
  EXPECT_EQ(io.tell(io.handle), 6);
  // The position is 4 + 2 = 6 of 10, so 4 bytes remain although 16 are asked for.
  EXPECT_EQ(io.read(io.handle, buf, 16), 4);  // only what is left
  EXPECT_EQ(buf[0], 6);
  EXPECT_EQ(io.read(io.handle, buf, 16), 0);  // at the end
  EXPECT_EQ(io.seek(io.handle, 100, 0), 0);   // past the end is allowed
  EXPECT_EQ(io.read(io.handle, buf, 16), 0);
  EXPECT_EQ(io.read(io.handle, buf, 0), 0);
  EXPECT_EQ(io.size(io.handle), 10);

  // A short read logs the size asked for in arg1 and the size delivered in result, as in the
  // second read: 16 and 4.
  const struct {
    IoCall::Kind kind;
    int64_t arg1, arg2, result, position;
  } want[] = {{IoCall::Read, 4, 0, 4, 4},     {IoCall::Seek, 2, 1, 0, 6},   {IoCall::Tell, 0, 0, 6, 6},
              {IoCall::Read, 16, 0, 4, 10},   {IoCall::Read, 16, 0, 0, 10}, {IoCall::Seek, 100, 0, 0, 100},
              {IoCall::Read, 16, 0, 0, 100},  {IoCall::Read, 0, 0, 0, 100}, {IoCall::Size, 0, 0, 10, 100}};
  ASSERT_EQ(m.calls().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.calls()[i].kind, want[i].kind);
    EXPECT_EQ(m.calls()[i].arg1, want[i].arg1);
    EXPECT_EQ(m.calls()[i].arg2, want[i].arg2);
    EXPECT_EQ(m.calls()[i].result, want[i].result);
    EXPECT_EQ(m.calls()[i].position, want[i].position);
  }
  EXPECT_EQ(m.count(IoCall::Read), 5u);
  EXPECT_EQ(m.count(IoCall::SetReadMode), 0u);
  // Two reads delivered 4 bytes each; the three empty ones add nothing.
  EXPECT_EQ(m.bytesRead(), 8);
  m.clearCalls();
  EXPECT_TRUE(m.calls().empty());
  // The byte total is kept apart from the log, so clearing the log leaves it alone.
  EXPECT_EQ(m.bytesRead(), 8);
}

TEST(MemoryIo, ShortReadStopsAtItsByte) {
  MemoryIo m(Counting(100));
  m.shortReadAt = 30;
  HostIo io = m.io();
  uint8_t buf[64];
  EXPECT_EQ(io.read(io.handle, buf, 20), 20);
  // From position 20 only 10 bytes lie below the limit of 30.
  EXPECT_EQ(io.read(io.handle, buf, 20), 10);
  EXPECT_EQ(buf[9], 29);
  EXPECT_EQ(io.read(io.handle, buf, 20), 0);
  EXPECT_EQ(io.seek(io.handle, 50, 0), 0);  // past it: nothing more
  EXPECT_EQ(io.read(io.handle, buf, 20), 0);
  EXPECT_EQ(m.position(), 50);
  m.shortReadAt = -1;
  // The refused read left the position at 50, so 50 of the 100 bytes remain.
  EXPECT_EQ(io.read(io.handle, buf, 64), 50);
  EXPECT_EQ(buf[0], 50);
}

TEST(MemoryIo, SeekFaults) {
  MemoryIo m(Counting(10));
  HostIo io = m.io();
  EXPECT_EQ(io.seek(io.handle, 4, 0), 0);
  // 4 - 5 gives -1, which is refused without moving the position.
  EXPECT_LT(io.seek(io.handle, -5, 1), 0);  // before the start
  EXPECT_EQ(m.position(), 4);
  EXPECT_LT(io.seek(io.handle, -1, 0), 0);
  EXPECT_EQ(m.position(), 4);
  EXPECT_EQ(io.seek(io.handle, -4, 1), 0);
  EXPECT_EQ(m.position(), 0);

  MemoryIo f(Counting(10));
  f.failSeekAfter = 2;
  HostIo fio = f.io();
  EXPECT_EQ(fio.seek(fio.handle, 3, 0), 0);
  EXPECT_EQ(fio.seek(fio.handle, 1, 1), 0);
  EXPECT_EQ(fio.seek(fio.handle, 0, 0), -1);
  EXPECT_EQ(fio.seek(fio.handle, 5, 0), -1);
  // The two seeks that passed led to 3 and then 3 + 1; the refused ones must not disturb that.
  EXPECT_EQ(f.position(), 4);
  EXPECT_EQ(f.calls().back().result, -1);
  EXPECT_EQ(f.calls().back().position, 4);

  MemoryIo none(Counting(10));
  // Zero is an active setting that refuses even the first seek; only a negative value turns the
  // fault off.
  none.failSeekAfter = 0;
  HostIo nio = none.io();
  EXPECT_EQ(nio.seek(nio.handle, 0, 0), -1);
}

TEST(MemoryIo, SizeTellAndReadModeFaults) {
  MemoryIo m(Counting(10));
  HostIo io = m.io();
  m.sizeOverride = 1 << 20;
  EXPECT_EQ(io.size(io.handle), 1 << 20);
  // An override of zero must count as one and not as "unset".
  m.sizeOverride = 0;
  EXPECT_EQ(io.size(io.handle), 0);
  m.failTell = true;
  EXPECT_EQ(io.tell(io.handle), -1);
  // The log keeps the real position even when tell reports -1.
  EXPECT_EQ(m.calls().back().position, 0);

  // The first mode is neither 0 nor 1, so a caller's restore shows.
  const int32_t initial = m.readMode();
  EXPECT_NE(initial, 0);
  EXPECT_NE(initial, 1);
  EXPECT_EQ(io.setReadMode(io.handle, 1), initial);
  EXPECT_EQ(m.readMode(), 1);
  EXPECT_EQ(io.setReadMode(io.handle, initial), 1);
  EXPECT_EQ(m.readMode(), initial);
  EXPECT_EQ(m.count(IoCall::SetReadMode), 2u);
  EXPECT_EQ(m.calls().back().arg1, initial);
}

}  // namespace
}  // namespace ormex::test
