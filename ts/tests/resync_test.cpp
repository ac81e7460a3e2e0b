// SPDX-License-Identifier: LGPL-2.1-or-later
// The packet reader's resynchronisation against the plain byte-by-byte
// search it replaces: on many damaged files, the same host calls (with their
// results and positions), the same result and the same bytes in the buffer.
#include "ts/resync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/memory_io.h"
#include "ts/packet.h"
#include "tests/support/ts_writer.h"

namespace ormex {
namespace {

using test::Bytes;
using test::IoCall;
using test::MemoryIo;
using test::TsWriter;

// The search as first written: the smallest confirmed offset, byte by byte,
// and the second unit moved onto the first after every read.
bool ByteLoopResynchronise(const HostIo& io, uint8_t* buf, int P) {
  for (;;) {
    if (io.read(io.handle, buf + P, P) != P) return false;
    int i = 1;
    while (i < P && !(buf[i] == kSyncByte && buf[i + P] == kSyncByte)) ++i;
    std::memmove(buf, buf + i, size_t(P));
    if (i < P) {
      io.seek(io.handle, int64_t(i) - P, 1);
      return true;
    }
    if (buf[0] == kSyncByte) return true;
  }
}

// Packets of the given unit size with damage of every kind the reader meets:
// junk of any length, holes of zeros, lone and repeated 0x47 bytes, bytes
// flipped inside packets, a cut at the end.
Bytes DamagedFile(std::mt19937& rng, int unit) {
  TsWriter w(unit);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const int pieces = 1 + pick(12);
  for (int k = 0; k < pieces; ++k) {
    switch (pick(6)) {
      case 0: {
        const int packets = 1 + pick(6);
        for (int n = 0; n < packets; ++n) w.Null();
        break;
      }
      case 1: w.Junk(size_t(1 + pick(3 * unit))); break;
      case 2: w.Junk(size_t(pick(8) * unit + pick(unit))); break;  // a hole of zeros
      case 3: {
        Bytes junk(size_t(1 + pick(2 * unit)));
        for (auto& b : junk) b = pick(4) == 0 ? kSyncByte : uint8_t(rng());
        w.Junk(junk);
        break;
      }
      case 4: {
        // 0x47 exactly a unit apart, but off the grid, then packets.
        Bytes junk(size_t(unit + 1 + pick(unit)), 0);
        junk[size_t(pick(unit))] = kSyncByte;
        w.Junk(junk);
        w.Null();
        break;
      }
      default: {
        w.Null();
        Bytes& out = w.bytes();
        out[out.size() - 1 - size_t(pick(unit))] ^= uint8_t(1 + pick(255));
        break;
      }
    }
  }
  Bytes bytes = w.bytes();
  if (pick(4) == 0 && bytes.size() > 2) bytes.resize(bytes.size() - size_t(1 + pick(int(bytes.size() / 2))));
  return bytes;
}

struct Outcome {
  bool result;
  Bytes buffer;
  std::vector<IoCall> calls;
};

// Runs one search from a unit read at start that does not begin with a sync
// byte, with the buffer's second half preset to what a host might leave.
template <typename Search>
Outcome RunSearch(Search search, const Bytes& file, int P, size_t start, int64_t shortReadAt) {
  MemoryIo io(file);
  io.shortReadAt = shortReadAt;
  Bytes buffer(size_t(2 * P));
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 7 + 3);
  HostIo h = io.io();
  h.seek(h.handle, int64_t(start), 0);
  h.read(h.handle, buffer.data(), P);
  buffer[0] = 0x00;  // the caller's test: the unit does not start with a sync byte
  io.clearCalls();
  Outcome o;
  o.result = search(h, buffer.data(), P);
  o.buffer = buffer;
  o.calls = io.calls();
  return o;
}

bool SameCalls(const std::vector<IoCall>& a, const std::vector<IoCall>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].arg1 != b[i].arg1 || a[i].arg2 != b[i].arg2 || a[i].result != b[i].result ||
        a[i].position != b[i].position)
      return false;
  }
  return true;
}

TEST(Resynchronise, SameCallsResultAndBytesAsTheByteLoop) {
  std::mt19937 rng(20261226);
  int realigned = 0, failed = 0, alternated = 0;
  for (int round = 0; round < 3000; ++round) {
    const int P = round % 3 == 0 ? 188 : round % 3 == 1 ? 192 : 204;
    const Bytes file = DamagedFile(rng, P);
    if (file.size() < size_t(P)) continue;
    const size_t start = rng() % (file.size() - size_t(P) + 1);
    const int64_t shortReadAt = rng() % 5 == 0 ? int64_t(rng() % file.size()) : -1;
    const Outcome want = RunSearch(ByteLoopResynchronise, file, P, start, shortReadAt);
    const Outcome got = RunSearch(ResynchroniseUnit, file, P, start, shortReadAt);
    ASSERT_EQ(got.result, want.result) << "round " << round;
    ASSERT_TRUE(SameCalls(got.calls, want.calls)) << "round " << round;
    ASSERT_EQ(got.buffer, want.buffer) << "round " << round;
    (want.result ? realigned : failed)++;
    if (want.calls.size() >= 3) ++alternated;  // two reads or more: the halves swapped
  }
  // The inputs reach every way out of the search.
  EXPECT_GT(realigned, 500);
  EXPECT_GT(failed, 100);
  EXPECT_GT(alternated, 300);
}

TEST(FirstSyncPair, SmallestOffsetWhereBothHoldASyncByte) {
  struct Case {
    std::vector<int> inA, inB;
    int from, to, expected;
  } cases[] = {
      {{}, {}, 1, 188, 188},                // none
      {{5, 100}, {100}, 1, 188, 100},       // a lone sync byte in a is not enough
      {{0, 40}, {0, 40}, 1, 188, 40},       // offset 0 is not searched
      {{15, 16, 17}, {16, 17}, 1, 188, 16},  // across the 16-byte groups
      {{187}, {187}, 1, 188, 187},          // the last offset, in the tail loop
      {{187}, {187}, 1, 187, 187},          // ... outside the range: to
  };
  for (const Case& c : cases) {
    uint8_t a[204] = {}, b[204] = {};
    for (int i : c.inA) a[i] = kSyncByte;
    for (int i : c.inB) b[i] = kSyncByte;
    EXPECT_EQ(FirstSyncPair(a, b, c.from, c.to), c.expected);
  }
}

TEST(FirstSyncPair, AgreesWithAByteWalkForEveryRange) {
  std::mt19937 rng(188);
  for (int round = 0; round < 4000; ++round) {
    uint8_t a[204], b[204];
    for (int i = 0; i < 204; ++i) {
      a[i] = rng() % 8 == 0 ? kSyncByte : 0;
      b[i] = rng() % 8 == 0 ? kSyncByte : 0;
    }
    const int from = int(rng() % 16), to = 16 + int(rng() % 189);
    int expected = from;
    while (expected < to && !(a[expected] == kSyncByte && b[expected] == kSyncByte)) ++expected;
    ASSERT_EQ(FirstSyncPair(a, b, from, to), expected) << from << " " << to;
  }
}

}  // namespace
}  // namespace ormex
