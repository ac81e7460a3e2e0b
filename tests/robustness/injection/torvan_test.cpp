// SPDX-License-Identifier: LGPL-2.1-or-later
// The codec manager with each of its allocations failing in turn: nothing
// is thrown out of its exports (in the host each library has a runtime of
// its own), every result is one the probe knows, and the final call leaves
// nothing allocated.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <ormex/codec.h>
#include "tests/robustness/injection/injection.h"

namespace ormex::test {
namespace {

struct Stream {
  const char* name;
  CodecInspectFn inspect;
  uint32_t fourCC;
  int32_t mediaType;
};

void PrintTo(const Stream& stream, std::ostream* os) { *os << stream.name; }

class TorvanAllocationFaults : public testing::TestWithParam<Stream> {
 protected:
  void SetUp() override {
    if (!MallocReplaced()) GTEST_SKIP() << "the sanitizer owns malloc here";
  }
};

INSTANTIATE_TEST_SUITE_P(
    Streams, TorvanAllocationFaults,
    testing::Values(Stream{"H264", &TorvanInspectVideo, ORMEX_FOURCC('T', '2', '6', '4'), ORMEX_MEDIA_VIDEO},
                    Stream{"Vc1", &TorvanInspectVideo, ORMEX_FOURCC('T', 'V', 'C', '1'), ORMEX_MEDIA_VIDEO},
                    Stream{"Aac", &TorvanInspectAudio, ORMEX_FOURCC('T', 'A', 'A', 'C'), ORMEX_MEDIA_AUDIO}),
    [](const auto& info) { return std::string(info.param.name); });

// Packets of bytes that hold no header, so that the codec manager keeps
// gathering (and allocating) across calls, then the final call.
int64_t Inspect(const Stream& s, int64_t failing) {
  std::vector<uint8_t> buffer(188, 0);
  PacketRecord packet{};
  packet.mediaType = s.mediaType;
  packet.pid = 0x101;
  packet.buffer = buffer.data();
  packet.dataStart = 4;
  packet.dataEnd = 188;
  CodecState state{};
  state.fourCC = s.fourCC;
  uint8_t params[40] = {};
  int32_t bitRate = 0;

  const int64_t blocks = LiveBlocks();
  Allocations().Arm(failing);
  for (int i = 0; i < 4; ++i) {
    packet.pts = packet.dts = 900000 + i * 3600;
    std::memset(buffer.data() + 4, i + 1, 184);
    state.phase = ORMEX_CODEC_INSPECTING;
    int32_t result = 2;
    EXPECT_NO_THROW(result = s.inspect(s.fourCC, &packet, &state, params, &bitRate, 0)) << "packet " << i;
    EXPECT_TRUE(result == -1 || result == 0 || result == 1) << result;
  }
  state.phase = ORMEX_CODEC_FINISHING;
  EXPECT_NO_THROW(s.inspect(state.fourCC, nullptr, &state, nullptr, nullptr, 0));
  Allocations().Disarm();
  EXPECT_EQ(LiveBlocks(), blocks) << "blocks left allocated";
  return Allocations().calls();
}

TEST_P(TorvanAllocationFaults, NothingThrownNothingLeft) {
  const int64_t total = Inspect(GetParam(), 0);
  ASSERT_GT(total, 0) << "the codec manager allocated nothing";
  for (int64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    Inspect(GetParam(), n);
  }
}

}  // namespace
}  // namespace ormex::test
