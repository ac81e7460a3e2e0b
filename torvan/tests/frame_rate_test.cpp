// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame rates: the H.264 VUI rate only with fixed_frame_rate_flag, and
// rates from stamps taken from their mean step and rounded to the standard
// rate they stand for.
#include <gtest/gtest.h>

#include "codecs.h"
#include "feed.h"

namespace torvan::test {
namespace {

// A baseline SPS of 640x480 with VUI timing only.
Bytes BaselineSps(uint32_t unitsInTick, uint32_t timeScale, bool fixedRate) {
  BitWriter w;
  w.Put(66, 8).Put(0, 8).Put(30, 8).Ue(0);
  w.Ue(0).Ue(0).Ue(0);  // log2_max_frame_num, poc type 0, log2_max_poc_lsb
  w.Ue(1).Put(0, 1).Ue(40 - 1).Ue(30 - 1).Put(1, 1).Put(1, 1).Put(0, 1);
  w.Put(1, 1);                                     // VUI
  w.Put(0, 1).Put(0, 1).Put(0, 1).Put(0, 1);       // aspect, overscan, signal type, chroma location
  w.Put(1, 1).Put(unitsInTick, 32).Put(timeScale, 32).Put(fixedRate, 1);
  w.Put(0, 1).Put(0, 1).Put(0, 1).Put(0, 1);       // HRDs, pic_struct, restriction
  w.Trailing();
  return Concat({{0, 0, 0, 1, 0x67}, AddEmulationPrevention(w.bytes())});
}

std::vector<Chunk> WithStamps(const Bytes& first, const std::vector<int64_t>& stamps) {
  std::vector<Chunk> chunks;
  for (size_t i = 0; i < stamps.size(); ++i) chunks.push_back(Chunk{i == 0 ? first : Bytes(184, 0x55), stamps[i]});
  return chunks;
}

// n stamps of a rate, each rounded to whole milliseconds as some muxers do.
std::vector<int64_t> MillisecondStamps(double rate, int n) {
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<int64_t>(i * 1000.0 / rate + 0.5) * 10000);
  return out;
}

TEST(H264FrameRate, VuiRateOnlyWithFixedFrameRate) {
  struct Case {
    const char* what;
    uint32_t unitsInTick, timeScale;
    bool fixed;
    double expected;
  } const cases[] = {
      {"fixed 25", 1, 50, true, 25.0},
      {"fixed 29.97", 1001, 60000, true, 30000.0 / 1001},
      {"clock of 2 MHz, not fixed", 1, 2000000, false, 25.0},
      {"clock of 1411.2 MHz, not fixed", 1, 1411200000, false, 25.0},
      {"a true rate, not fixed", 1, 50, false, 25.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> stamps;
    for (int i = 0; i < 10; ++i) stamps.push_back(i * 400000);  // 25 fps
    FeedResult r = Feed(true, FourCC("T264"), WithStamps(BaselineSps(c.unitsInTick, c.timeScale, c.fixed), stamps),
                        true, FourCC("T264"));
    EXPECT_EQ(r.last, 1);
    EXPECT_EQ(r.video.width, 640);
    EXPECT_EQ(r.video.height, 480);
    EXPECT_DOUBLE_EQ(r.video.frameRate, c.expected);
    EXPECT_EQ(r.calls, c.fixed ? 1 : 8);
  }
}

TEST(StampFrameRate, MeanStepRoundedToTheStandardRate) {
  struct Case {
    const char* what;
    std::vector<int64_t> stamps;
    double expected;
  } const cases[] = {
      {"30 in milliseconds", MillisecondStamps(30.0, 8), 30.0},
      {"60 in milliseconds", MillisecondStamps(60.0, 8), 60.0},
      // Eight millisecond stamps fit 30 and 29.97 alike: the whole rate.
      {"29.97 in milliseconds", MillisecondStamps(30000.0 / 1001, 8), 30.0},
      {"23.976 in milliseconds", MillisecondStamps(24000.0 / 1001, 8), 24.0},
      {"29.97 in 90 kHz ticks", {0, 333667, 667333, 1001000, 1334667, 1668333, 2002000, 2335667}, 30000.0 / 1001},
      {"59.94 in 90 kHz ticks", {0, 166833, 333667, 500500, 667333, 834167, 1001000, 1167833}, 60000.0 / 1001},
      {"119.88 in 90 kHz ticks", {0, 83417, 166833, 250250, 333667, 417083, 500500, 583917}, 120000.0 / 1001},
      {"a gap of two frames is no step", {0, 400000, 800000, 1600000, 2000000, 2400000, 2800000, 3200000}, 25.0},
      {"presentation order", {0, 1200000, 400000, 800000, 2400000, 1600000, 2000000, 3600000}, 25.0},
      {"no standard rate near: as measured", {0, 700000, 1400000, 2100000, 2800000, 3500000, 4200000, 4900000},
       10000000.0 / 700000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeedResult r =
        Feed(true, FourCC("T264"), WithStamps(BaselineSps(0, 0, false), c.stamps), true, FourCC("T264"));
    EXPECT_EQ(r.last, 1);
    EXPECT_NEAR(r.video.frameRate, c.expected, 1e-9);
  }
}

TEST(StampFrameRate, RoundingStaysWithinOnePercent) {
  EXPECT_DOUBLE_EQ(RoundStampRate(30.2), 30.0);
  EXPECT_DOUBLE_EQ(RoundStampRate(30.303), 30.303);  // just over 1 %
  EXPECT_DOUBLE_EQ(RoundStampRate(62.5), 62.5);  // 4 % from 60: a rate of its own
  EXPECT_DOUBLE_EQ(RoundStampRate(59.5), 60000.0 / 1001);
  EXPECT_DOUBLE_EQ(RoundStampRate(29.98), 30000.0 / 1001);
  EXPECT_DOUBLE_EQ(RoundStampRate(15.0), 15.0);
  EXPECT_DOUBLE_EQ(FrameRateFromStep(0), 0.0);
  // Over enough frames millisecond stamps tell 29.97 from 30 again.
  EXPECT_DOUBLE_EQ(FrameRateFromStamps(MillisecondStamps(30000.0 / 1001, 200)), 30000.0 / 1001);
  EXPECT_DOUBLE_EQ(FrameRateFromStamps(MillisecondStamps(30.0, 200)), 30.0);
  EXPECT_DOUBLE_EQ(FrameRateFromStamps({5, 5, 5}), 0.0);
}

}  // namespace
}  // namespace torvan::test
