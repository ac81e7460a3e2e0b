// SPDX-License-Identifier: LGPL-2.1-or-later
// The extract output: payloads collected into chunks come out byte for byte,
// across chunk boundaries, whichever way they were put; a failing stream is
// reported at the first chunk it refuses and again at the end.
#include <gtest/gtest.h>

#include <cstdio>

#include "io/chunked_output.h"
#include "tool_harness.h"

namespace ormex::tool::test {
namespace {

// Payloads of every size a packet can carry, put through both entries:
// with a whole packet readable behind them (the fixed-size copy) and with
// only their own bytes readable (at the end of a buffer).
TEST(ChunkedOutputTest, PayloadsComeOutExactlyAcrossChunks) {
  ScratchDir dir;
  const std::string path = dir.File("out.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> expected;
  {
    ChunkedOutput sink(f);
    std::vector<uint8_t> packet(2 * 188);
    uint32_t seed = 7;
    int64_t put = 0;
    while (put < int64_t(2 * ChunkedOutput::kChunkSize + 1234)) {
      for (uint8_t& b : packet) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
      const size_t size = (seed >> 4) % 185;  // 0 to 184
      const size_t start = 188 - size;
      const bool atEnd = (seed >> 12) % 4 == 0;
      // At the end of the buffer only the payload itself may be read.
      const uint8_t* data = packet.data() + (atEnd ? packet.size() - size : start);
      const size_t readable = atEnd ? size : packet.size() - start;
      expected.insert(expected.end(), data, data + size);
      ASSERT_TRUE(sink.PutPayload(data, size, readable));
      put += int64_t(size);
      ASSERT_EQ(sink.bytes(), put);
    }
    // Payloads that end just short of, at and just past a chunk's end.
    for (size_t gap : {0, 1, 2, 100, 183, 184, 185, 187, 188, 200}) {
      for (size_t size : {size_t(184), size_t(1), size_t(0)}) {
        SCOPED_TRACE("gap " + std::to_string(gap) + ", size " + std::to_string(size));
        const size_t into = size_t(sink.bytes()) % ChunkedOutput::kChunkSize;
        std::vector<uint8_t> filler((2 * ChunkedOutput::kChunkSize - gap - into) % ChunkedOutput::kChunkSize,
                                    uint8_t(gap));
        expected.insert(expected.end(), filler.begin(), filler.end());
        ASSERT_TRUE(sink.Put(filler.data(), filler.size()));
        const uint8_t* data = packet.data() + 188 - size;
        expected.insert(expected.end(), data, data + size);
        ASSERT_TRUE(sink.PutPayload(data, size, packet.size() - (188 - size)));
      }
    }
    // A large put spans several chunks at once.
    std::vector<uint8_t> large(2 * ChunkedOutput::kChunkSize + 99, 0x5A);
    expected.insert(expected.end(), large.begin(), large.end());
    ASSERT_TRUE(sink.Put(large.data(), large.size()));
    ASSERT_TRUE(sink.Finish());
  }
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_TRUE(ReadFile(path) == expected);
}

TEST(ChunkedOutputTest, AFullDeviceFailsAtTheFirstChunkAndAtTheEnd) {
  FILE* f = std::fopen("/dev/full", "wb");
  if (!f) GTEST_SKIP() << "no /dev/full";
  std::setvbuf(f, nullptr, _IONBF, 0);
  ChunkedOutput sink(f);
  std::vector<uint8_t> packet(2 * 188, 1);
  size_t accepted = 0;
  while (sink.PutPayload(packet.data() + 4, 184, packet.size() - 4)) {
    accepted += 184;
    ASSERT_LE(accepted, ChunkedOutput::kChunkSize) << "a full chunk was never written";
  }
  EXPECT_FALSE(sink.PutPayload(packet.data() + 4, 184, packet.size() - 4));
  EXPECT_FALSE(sink.Finish());
  EXPECT_EQ(sink.cause(), "No space left on device");
  std::fclose(f);
}

// Less than a chunk put: the end writes it and checks the stream's own
// flush as well.
TEST(ChunkedOutputTest, TheEndChecksTheStreamsFlush) {
  FILE* f = std::fopen("/dev/full", "wb");
  if (!f) GTEST_SKIP() << "no /dev/full";
  ChunkedOutput sink(f);
  static const uint8_t kByte = 9;
  ASSERT_TRUE(sink.Put(&kByte, 1));  // buffered by the stream, failing at its flush
  EXPECT_FALSE(sink.Finish());
  std::fclose(f);
}

}  // namespace
}  // namespace ormex::tool::test
