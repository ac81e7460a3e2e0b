// SPDX-License-Identifier: LGPL-2.1-or-later
// Hand-built HEVC sequence parameter sets: sub-layers, cropping in each
// chroma format, predicted reference picture sets, VUI timing of frames and
// of fields, and the rate from stamps when the VUI has none.
#include <gtest/gtest.h>

#include "feed.h"

namespace torvan::test {
namespace {

struct HevcCase {
  const char* name;
  uint32_t subLayersMinus1;
  uint32_t chromaFormat;
  uint32_t codedWidth, codedHeight;
  uint32_t cropLeft, cropRight, cropTop, cropBottom;
  uint32_t unitsInTick, timeScale;  // 0: no VUI timing
  bool fieldSequence;
  int32_t width, height;
  double frameRate;  // 0: from the stamps (25 fps)
};

void PrintTo(const HevcCase& c, std::ostream* os) { *os << c.name; }

Bytes BuildHevcSps(const HevcCase& c, uint8_t layerByte = 0x01) {
  BitWriter w;
  w.Put(0, 4).Put(c.subLayersMinus1, 3).Put(1, 1);
  // profile_tier_level: Main, level 4.1.
  w.Put(0, 2).Put(0, 1).Put(1, 5).Put(0x60000000, 32).Put(0x9, 4).Put(0, 43).Put(0, 1).Put(123, 8);
  for (uint32_t i = 0; i < c.subLayersMinus1; ++i) w.Put(1, 1).Put(i % 2, 1);  // profile, level present
  if (c.subLayersMinus1 > 0) w.Put(0, 2 * (8 - c.subLayersMinus1));
  for (uint32_t i = 0; i < c.subLayersMinus1; ++i) {
    w.Put(0x123456789ABull, 44).Put(0x0FEDCBA9876ull, 44);
    if (i % 2) w.Put(90, 8);
  }
  w.Ue(0).Ue(c.chromaFormat);
  if (c.chromaFormat == 3) w.Put(0, 1);
  w.Ue(c.codedWidth).Ue(c.codedHeight);
  const bool crop = c.cropLeft || c.cropRight || c.cropTop || c.cropBottom;
  w.Put(crop, 1);
  if (crop) w.Ue(c.cropLeft).Ue(c.cropRight).Ue(c.cropTop).Ue(c.cropBottom);
  w.Ue(2).Ue(2).Ue(4);  // bit depths 10, log2_max_pic_order_cnt_lsb 8
  w.Put(1, 1);
  for (uint32_t i = 0; i <= c.subLayersMinus1; ++i) w.Ue(4).Ue(2).Ue(0);
  w.Ue(0).Ue(3).Ue(0).Ue(3).Ue(1).Ue(1);
  w.Put(1, 1).Put(1, 1);  // scaling lists enabled, with data
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      const bool explicitList = matrixId == 0;
      w.Put(explicitList, 1);
      if (!explicitList) {
        w.Ue(1);
        continue;
      }
      if (sizeId > 1) w.Se(8);
      for (int i = 0; i < std::min(64, 1 << (4 + (sizeId << 1))); ++i) w.Se(i % 3 - 1);
    }
  }
  w.Put(0, 1).Put(1, 1);  // amp, sao
  w.Put(1, 1).Put(7, 4).Put(7, 4).Ue(0).Ue(1).Put(0, 1);  // pcm
  // Three short-term sets: two explicit pictures, then predicted twice.
  w.Ue(3);
  w.Ue(2).Ue(0).Ue(0).Put(1, 1).Ue(1).Put(1, 1);
  w.Put(1, 1).Put(0, 1).Ue(0).Put(1, 1).Put(0, 1).Put(1, 1).Put(1, 1);  // 3 deltas (two used, one kept)
  w.Put(1, 1).Put(1, 1).Ue(1);
  for (int j = 0; j <= 3; ++j) w.Put(j % 2, 1).Put(j % 2 ? 0 : 1, j % 2 ? 0 : 1);
  w.Put(1, 1).Ue(2).Put(0x55, 8).Put(1, 1).Put(0xAA, 8).Put(0, 1);  // long-term pictures
  w.Put(1, 1).Put(1, 1);
  const bool timing = c.unitsInTick != 0;
  w.Put(1, 1);  // VUI
  w.Put(1, 1).Put(255, 8).Put(4, 16).Put(3, 16);       // extended SAR
  w.Put(1, 1).Put(0, 1);                               // overscan
  w.Put(1, 1).Put(5, 3).Put(0, 1).Put(1, 1).Put(0x010101, 24);  // signal type
  w.Put(1, 1).Ue(0).Ue(0);                             // chroma location
  w.Put(0, 1).Put(c.fieldSequence, 1).Put(c.fieldSequence, 1);
  w.Put(1, 1).Ue(0).Ue(0).Ue(0).Ue(2);                 // default display window
  w.Put(timing, 1);
  if (timing) w.Put(c.unitsInTick, 32).Put(c.timeScale, 32).Put(0, 1).Put(0, 1);
  w.Put(0, 1);  // bitstream restriction
  w.Put(0, 1).Trailing();
  return Concat({{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01}, {0, 0, 1, 0x42, layerByte},
                 AddEmulationPrevention(w.bytes()), {0, 0, 1, 0x44, 0x01, 0xC1, 0x72}});
}

// The header over as many packets as it needs, then packets of one frame
// each at 25 fps.
std::vector<Chunk> StampedAfter(const Bytes& first, int* headerPackets) {
  std::vector<Chunk> chunks = Chop(first);
  *headerPackets = static_cast<int>(chunks.size());
  for (int i = 1; i < 10; ++i) chunks.push_back(Chunk{Bytes(184, 0x33), i * 400000});
  return chunks;
}

class HevcSps : public ::testing::TestWithParam<HevcCase> {};

TEST_P(HevcSps, SizeAfterCroppingAndRate) {
  const HevcCase& c = GetParam();
  int headerPackets = 0;
  FeedResult r = Feed(true, FourCC("T265"), StampedAfter(BuildHevcSps(c), &headerPackets), true, FourCC("T265"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.video.width, c.width);
  EXPECT_EQ(r.video.height, c.height);
  EXPECT_DOUBLE_EQ(r.video.frameRate, c.frameRate != 0 ? c.frameRate : 25.0);
  // A rate in the VUI: done within the header's packets (the SPS may end
  // before them); from the stamps: at the eighth stamp.
  if (c.frameRate != 0) {
    EXPECT_LE(r.calls, headerPackets);
  } else {
    EXPECT_EQ(r.calls, headerPackets + 7);
  }
  EXPECT_EQ(r.contextAfterFinal, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HevcSps,
    ::testing::Values(
        // 4:2:0 crops two luma rows per unit: 1088 coded rows to 1080.
        HevcCase{"main_1080p_5994", 0, 1, 1920, 1088, 0, 0, 0, 4, 1001, 60000, false, 1920, 1080, 60000.0 / 1001},
        HevcCase{"sub_layers_720p_50", 3, 1, 1280, 720, 0, 0, 0, 0, 1, 50, false, 1280, 720, 50.0},
        HevcCase{"fields_576i_25", 0, 1, 720, 288, 0, 0, 0, 0, 1, 50, true, 720, 288, 25.0},
        HevcCase{"422_crops_columns", 1, 2, 720, 576, 1, 1, 0, 3, 1, 25, false, 716, 573, 25.0},
        HevcCase{"444_crops_single", 0, 3, 640, 480, 1, 0, 3, 0, 1, 30, false, 639, 477, 30.0},
        HevcCase{"no_timing_from_stamps", 2, 1, 3840, 2160, 0, 0, 0, 0, 0, 0, false, 3840, 2160, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HevcSpsLayers, OnlyTheBaseLayersSpsCounts) {
  const HevcCase c{"", 0, 1, 1920, 1080, 0, 0, 0, 0, 1, 25, false, 1920, 1080, 25.0};
  Bytes enhancement = BuildHevcSps(c, 0x09);  // nuh_layer_id 1
  FeedResult r = Feed(true, FourCC("T265"), OneChunk(enhancement), true, FourCC("T265"));
  EXPECT_EQ(r.video.width, 0);
  // Without a state the packet's own bytes give the size and rate at once.
  FeedResult alone = Feed(true, FourCC("T265"), OneChunk(BuildHevcSps(c)), false);
  EXPECT_EQ(alone.last, 1);
  EXPECT_EQ(alone.video.width, 1920);
  EXPECT_DOUBLE_EQ(alone.video.frameRate, 25.0);
}

TEST(HevcSpsLayers, ASpsCutShortIsWaitedFor) {
  const HevcCase c{"", 0, 1, 1280, 720, 0, 0, 0, 0, 1, 50, false, 1280, 720, 50.0};
  Bytes es = BuildHevcSps(c);
  std::vector<Chunk> chunks{Chunk{Bytes(es.begin(), es.begin() + 20), 0}, Chunk{Bytes(es.begin() + 20, es.end()), -1}};
  FeedResult r = Feed(true, FourCC("T265"), chunks, true, FourCC("T265"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.calls, 2);
  EXPECT_EQ(r.video.width, 1280);
  EXPECT_DOUBLE_EQ(r.video.frameRate, 50.0);
}

}  // namespace
}  // namespace torvan::test
