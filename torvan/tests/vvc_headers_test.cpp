// SPDX-License-Identifier: LGPL-2.1-or-later
// Hand-built VVC sequence parameter sets: the size through the profile,
// tier and level with and without constraint flags and sub-layers, and the
// rate from the stamps.
#include <gtest/gtest.h>

#include "feed.h"

namespace torvan::test {
namespace {

// Builds VVC sequence parameter sets and checks the size and frame rate reported for them. The
// size lies behind a profile, tier and level part of varying length, so BuildVvcSps counts the
// bits it writes and pads where the syntax wants byte alignment. WithStamps puts stamped filler
// packets behind the header, because the rate is expected from the stamps alone. Crops are in
// chroma units: 4 units in 4:2:0 take 8 rows off 1088.
struct VvcCase {
  const char* name;
  uint32_t subLayersMinus1;
  uint32_t chromaFormat;
  bool constraints;  // general_constraints_info present, with 5 more bits
  uint32_t codedWidth, codedHeight;
  uint32_t cropRight, cropBottom;
  int32_t width, height;
};

void PrintTo(const VvcCase& c, std::ostream* os) { *os << c.name; }

// The caller must have counted every bit written so far; 35 bits get five zeros, an aligned count
// gets none.
void Align(BitWriter& w, size_t* bits) {
  while (*bits % 8) {
    w.Put(0, 1);
    ++*bits;
  }
}

// layerByte is the first byte of the SPS's NAL header and carries the layer id.
Bytes BuildVvcSps(const VvcCase& c, uint8_t layerByte = 0x00) {
  BitWriter w;
  size_t bits = 0;  // counted up to the last byte alignment
  w.Put(0, 4).Put(0, 4).Put(c.subLayersMinus1, 3).Put(c.chromaFormat, 2).Put(2, 2).Put(1, 1);
  w.Put(1, 7).Put(0, 1).Put(83, 8).Put(1, 1).Put(0, 1).Put(c.constraints, 1);
  bits = 16 + 19;
  if (c.constraints) {
    w.Put(0x2AAAAAAAAAAAAAAull, 64).Put(0x55, 7).Put(5, 8).Put(0x1F, 5);
    bits += 71 + 8 + 5;
  }
  Align(w, &bits);
  for (uint32_t i = 0; i < c.subLayersMinus1; ++i) w.Put(i % 2, 1);
  bits += c.subLayersMinus1;
  Align(w, &bits);
  // The flags above are written from the highest sub-layer down. One level byte must follow for
  // each flag set: with three flags 0, 1, 0 that is one byte.
  for (uint32_t i = 0; i < c.subLayersMinus1; ++i)
    if ((c.subLayersMinus1 - 1 - i) % 2) w.Put(80, 8);
  // From here to the sub-profile's end whole bytes are written and no alignment follows, so
  // counting stops.
  w.Put(1, 8).Put(0x12345678, 32);  // one sub-profile
  w.Put(0, 1).Put(1, 1).Put(0, 1);  // gdr, resampling without resolution change
  w.Ue(c.codedWidth).Ue(c.codedHeight);
  const bool crop = c.cropRight || c.cropBottom;
  w.Put(crop, 1);
  if (crop) w.Ue(0).Ue(c.cropRight).Ue(0).Ue(c.cropBottom);
  w.Put(0x5A5A, 16).Trailing();
  return Concat({{0, 0, 0, 1, 0x00, 0xA1, 0x10}, {0, 0, 1, layerByte, 0x79}, AddEmulationPrevention(w.bytes())});
}

std::vector<Chunk> WithStamps(const Bytes& first) {
  std::vector<Chunk> chunks{Chunk{first, 0}};
  // Ten packets exceed the eight stamps needed; steps of 400000 are 40 ms.
  for (int i = 1; i < 10; ++i) chunks.push_back(Chunk{Bytes(184, 0x33), i * 400000});
  return chunks;
}

class VvcSps : public ::testing::TestWithParam<VvcCase> {};

TEST_P(VvcSps, SizeAndRateFromStamps) {
  const VvcCase& c = GetParam();
  FeedResult r = Feed(true, FourCC("T266"), WithStamps(BuildVvcSps(c)), true, FourCC("T266"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.video.width, c.width);
  EXPECT_EQ(r.video.height, c.height);
  EXPECT_DOUBLE_EQ(r.video.frameRate, 25.0);
  EXPECT_EQ(r.calls, 8);
  EXPECT_EQ(r.contextAfterFinal, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VvcSps,
    ::testing::Values(VvcCase{"main10_1080p", 0, 1, false, 1920, 1080, 0, 0, 1920, 1080},
                      VvcCase{"constraints_and_sub_layers", 3, 1, true, 3840, 2160, 0, 0, 3840, 2160},
                      VvcCase{"crop_420", 1, 1, true, 1920, 1088, 0, 4, 1920, 1080},
                      VvcCase{"crop_444", 0, 3, false, 1280, 720, 3, 1, 1277, 719}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VvcSpsLayers, AnotherLayersSpsIsNoSize) {
  const VvcCase c{"", 0, 1, false, 1920, 1080, 0, 0, 1920, 1080};
  // Enough stamps are fed for a rate, so the missing answer is due to the layer id. The result
  // stays 0, not -1, since the few bytes are far below the limit for giving up.
  FeedResult r = Feed(true, FourCC("T266"), WithStamps(BuildVvcSps(c, 0x01)), true, FourCC("T266"));
  EXPECT_EQ(r.video.width, 0);
  EXPECT_EQ(r.last, 0);
}

}  // namespace
}  // namespace torvan::test
