// SPDX-License-Identifier: LGPL-2.1-or-later
// Hand-built video headers for what the encoders at hand do not produce:
// H.264 cropping in every chroma format, field coding, scaling lists, HRD;
// the VC-1 advanced-profile sequence header; MPEG-2 extensions; a fixed-rate
// MPEG-4 VOL.
#include <gtest/gtest.h>

#include "feed.h"

namespace torvan::test {
namespace {

// Writes video headers bit by bit and checks what the inspection call reports for them. A case
// struct holds the syntax values beside the expected results, a builder turns it into bytes, Feed
// passes these on as packets and the test compares the FeedResult. Headers that state a frame rate
// go in as one packet; the tests for a missing rate add filler packets whose time stamps have to
// supply it. The builders follow each codec's field order and bit widths, so one dropped or
// resized field shifts whatever comes after it.
const Bytes kStartCode{0, 0, 1};

// The last four members are the expected results, the others go into the header. heightUnits
// counts 16 rows per unit when frameMbsOnly is set and 32 otherwise. Crops are in crop units,
// whose pixel size depends on the chroma format and on field coding. The time scale counts fields,
// so the rate is timeScale / (2 * unitsInTick).
struct SpsCase {
  const char* name;
  uint32_t profile;
  uint32_t chromaFormat;  // used by the high profiles only
  bool separatePlanes;
  bool scalingLists;
  bool frameMbsOnly;
  uint32_t widthMbs, heightUnits;
  uint32_t cropLeft, cropRight, cropTop, cropBottom;
  uint32_t unitsInTick, timeScale;  // 0: no timing info
  uint32_t hrdValue, hrdScale;      // 0: no NAL HRD
  int32_t width, height;
  double frameRate;
  int32_t bitRate;
};

void PrintTo(const SpsCase& c, std::ostream* os) { *os << c.name; }

Bytes BuildSps(const SpsCase& c) {
  BitWriter w;
  w.Put(c.profile, 8).Put(0, 8).Put(40, 8).Ue(0);
  if (c.profile >= 100) {
    w.Ue(c.chromaFormat);
    if (c.chromaFormat == 3) w.Put(c.separatePlanes, 1);
    w.Ue(0).Ue(0).Put(0, 1).Put(c.scalingLists, 1);
    if (c.scalingLists) {
      // Present and absent lists alternate, so a parser has to handle both. 4:4:4 has four more
      // 8x8 lists than the other formats, hence 12 instead of 8.
      for (int i = 0; i < (c.chromaFormat != 3 ? 8 : 12); ++i) {
        bool present = i % 2 == 0;
        w.Put(present, 1);
        if (!present) continue;
        if (i == 0) {
          w.Se(-8);  // next scale 0: the list repeats its last value
        } else {
          // The deltas cycle through -1, 0, 1, which takes the running scale from 8 to 7, 7 and
          // back to 8. It never reaches 0, so all 16 or 64 deltas belong to the list.
          for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.Se(j % 3 - 1);
        }
      }
    }
  }
  w.Ue(0).Ue(0).Ue(0);  // log2_max_frame_num, poc type 0, log2_max_poc_lsb
  // Sizes are coded minus one: 120 macroblocks are written as 119 and mean 1920 columns.
  w.Ue(1).Put(0, 1).Ue(c.widthMbs - 1).Ue(c.heightUnits - 1).Put(c.frameMbsOnly, 1);
  if (!c.frameMbsOnly) w.Put(1, 1);
  w.Put(1, 1);
  bool crop = c.cropLeft || c.cropRight || c.cropTop || c.cropBottom;
  w.Put(crop, 1);
  if (crop) w.Ue(c.cropLeft).Ue(c.cropRight).Ue(c.cropTop).Ue(c.cropBottom);
  bool vui = c.unitsInTick != 0 || c.hrdValue != 0;
  w.Put(vui, 1);
  if (vui) {
    // These optional fields stand before the timing; a parser that misjudges one of their widths
    // reads a wrong rate.
    w.Put(1, 1).Put(255, 8).Put(16, 16).Put(11, 16);  // extended SAR
    w.Put(0, 1).Put(1, 1).Put(5, 3).Put(0, 1).Put(1, 1).Put(0x010101, 24).Put(0, 1);
    w.Put(c.unitsInTick != 0, 1);
    // The closing 1 is fixed_frame_rate_flag; with it at 0 the rate would be left to the time
    // stamps.
    if (c.unitsInTick != 0) w.Put(c.unitsInTick, 32).Put(c.timeScale, 32).Put(1, 1);
    w.Put(c.hrdValue != 0, 1);
    if (c.hrdValue != 0) {
      // The bit rate is hrdValue << (6 + hrdScale): 15625 with scale 0 gives 1000000, 9375 with
      // scale 4 gives 9600000.
      w.Ue(0).Put(c.hrdScale, 4).Put(3, 4).Ue(c.hrdValue - 1).Ue(1000).Put(0, 1);
      w.Put(23, 5).Put(23, 5).Put(23, 5).Put(24, 5);
    }
    w.Put(0, 1).Put(0, 1).Put(0, 1).Put(0, 1);  // vcl hrd, pic_struct, bitstream restriction
  }
  w.Trailing();
  // Only the payload is escaped, since the start codes must stay recognizable. The PPS behind it
  // marks where the SPS ends.
  return Concat({{0, 0, 0, 1, 0x67}, AddEmulationPrevention(w.bytes()), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}});
}

class H264Sps : public ::testing::TestWithParam<SpsCase> {};

TEST_P(H264Sps, SizeAfterCroppingRateAndHrd) {
  const SpsCase& c = GetParam();
  Bytes es = BuildSps(c);
  // The header has to fit the payload of a single transport packet, because it is fed as one
  // chunk.
  ASSERT_LE(es.size(), 184u);
  FeedResult r = Feed(true, FourCC("T264"), OneChunk(es), true, FourCC("T264"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.video.width, c.width);
  EXPECT_EQ(r.video.height, c.height);
  EXPECT_DOUBLE_EQ(r.video.frameRate, c.frameRate);
  EXPECT_EQ(r.bitRate, c.bitRate);
}

// Worked through for interlaced_420_1080i: 34 units of 32 rows are 1088, and a bottom crop of 2
// units of 4 rows leaves 1080. 60000 / (2 * 1001) is the frame rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264Sps,
    ::testing::Values(
        // 1088 coded rows cropped to 1080 (4:2:0 frames: 2 rows per unit).
        SpsCase{"main_1080p_2997", 77, 1, false, false, true, 120, 68, 0, 0, 0, 4, 1001, 60000, 0, 0, 1920, 1080,
                30000.0 / 1001, 0},
        SpsCase{"high_scaling_lists_hrd", 100, 1, false, true, true, 80, 45, 0, 0, 0, 0, 1, 50, 15625, 0, 1280, 720,
                25.0, 1000000},
        // Field coding: map units are field macroblock pairs; 4:2:2 crops 2
        // columns and 2 rows (1 chroma row, doubled) per unit.
        SpsCase{"high422_interlaced", 122, 2, false, false, false, 45, 18, 2, 0, 1, 1, 1, 50, 0, 0, 716, 572, 25.0,
                0},
        SpsCase{"interlaced_420_1080i", 100, 1, false, false, false, 120, 34, 0, 0, 0, 2, 1001, 60000, 9375, 4,
                1920, 1080, 30000.0 / 1001, 9600000},
        SpsCase{"high444_crops_single_columns", 244, 3, false, true, true, 20, 12, 0, 3, 0, 5, 1, 60, 0, 0, 317, 187,
                30.0, 0},
        SpsCase{"monochrome", 100, 0, false, false, true, 20, 12, 1, 0, 0, 8, 1, 48, 0, 0, 319, 184, 24.0, 0},
        SpsCase{"separate_colour_planes", 244, 3, true, false, true, 20, 12, 0, 0, 0, 2, 1, 100, 0, 0, 320, 190, 50.0,
                0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H264Sps, EmulationPreventionIsPresentInTheBuiltHeaders) {
  // unitsInTick 1 in 32 bits is a run of 31 zero bits, which covers at least two whole zero bytes
  // at any bit offset and so forces an escape byte.
  Bytes es = BuildSps(SpsCase{"", 77, 1, false, false, true, 120, 68, 0, 0, 0, 4, 1, 50, 0, 0, 0, 0, 0, 0});
  bool found = false;
  // Starts at 5 to pass over the start code and the NAL header byte.
  for (size_t i = 5; i + 2 < es.size(); ++i) found |= es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 3;
  EXPECT_TRUE(found);
}

// Without VUI timing the rate comes from the packets' stamps; presentation
// stamps in B-frame order still give the frame period.
TEST(H264Sps, RateFromStampsWhenTheSpsHasNoTiming) {
  // 45 x 36 macroblocks are 720x576; with timing and HRD both 0 no VUI is written.
  Bytes sps = BuildSps(SpsCase{"", 77, 1, false, false, true, 45, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The first eight values sort to 0 to 6 and 9: single steps except for the last, because 7 and 8
  // arrive too late to be counted.
  const int64_t order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
  std::vector<Chunk> chunks;
  // Stamps are in units of 100 ns, so 400000 is 40 ms or 25 frames per second. The 0x55 filler
  // cannot form a start code.
  for (int i = 0; i < 10; ++i) chunks.push_back(Chunk{i == 0 ? sps : Bytes(184, 0x55), 1200000 + order[i] * 400000});
  FeedResult r = Feed(true, FourCC("H264"), chunks, true, FourCC("H264"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.calls, 8);  // eight stamps are gathered first
  EXPECT_EQ(r.video.width, 720);
  EXPECT_EQ(r.video.height, 576);
  EXPECT_DOUBLE_EQ(r.video.frameRate, 25.0);
}

// The last four members are the expected results. With a display extension the display size is
// expected, otherwise the coded size.
struct Vc1Case {
  const char* name;
  uint32_t codedWidth, codedHeight;
  bool display;
  uint32_t displayWidth, displayHeight;
  int rateKind;  // 0 none, 1 NR/DR, 2 EXP
  uint32_t nr, dr, exp;
  bool hrd;
  uint32_t rateExponent, hrdRate;
  int32_t width, height;
  double frameRate;
  int32_t bitRate;
};

void PrintTo(const Vc1Case& c, std::ostream* os) { *os << c.name; }

Bytes BuildVc1(const Vc1Case& c) {
  BitWriter w;
  w.Put(3, 2).Put(3, 3).Put(1, 2).Put(7, 3).Put(31, 5).Put(1, 1);
  // Coded sizes are stored in pairs of pixels minus one: 1920 becomes 959.
  w.Put(c.codedWidth / 2 - 1, 12).Put(c.codedHeight / 2 - 1, 12);
  w.Put(0, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(1, 1).Put(0, 1);
  w.Put(c.display, 1);
  if (c.display) {
    w.Put(c.displayWidth - 1, 14).Put(c.displayHeight - 1, 14);
    w.Put(1, 1).Put(15, 4).Put(64, 8).Put(45, 8);  // aspect ratio 64:45
    w.Put(c.rateKind != 0, 1);
    // NR and DR are table codes, not numbers to divide: NR 3 with DR 2 means 30000/1001.
    if (c.rateKind == 1) w.Put(0, 1).Put(c.nr, 8).Put(c.dr, 4);
    // The explicit form counts 1/32 frames per second minus one: 799 gives 800 / 32 = 25.
    if (c.rateKind == 2) w.Put(1, 1).Put(c.exp, 16);
    w.Put(1, 1).Put(1, 8).Put(1, 8).Put(1, 8);
  }
  w.Put(c.hrd, 1);
  // Two leaky buckets are written, and the expected rate is the first one's: (9765 + 1) << (6 + 4)
  // = 10000384. The second holds 0xFFFF, so picking the wrong bucket shows.
  if (c.hrd) w.Put(2, 5).Put(c.rateExponent, 4).Put(2, 4).Put(c.hrdRate, 16).Put(0, 16).Put(0xFFFF, 16).Put(0, 16);
  w.Trailing();
  // The entry point's start code marks the end of the sequence header.
  Bytes entryPoint{0, 0, 1, 0x0E, 0x4C, 0x1B, 0x80, 0x00, 0x00, 0x80};
  return Concat({{0, 0, 1, 0x0F}, AddEmulationPrevention(w.bytes()), entryPoint});
}

class Vc1SequenceHeader : public ::testing::TestWithParam<Vc1Case> {};

TEST_P(Vc1SequenceHeader, SizeRateAndBitRate) {
  const Vc1Case& c = GetParam();
  FeedResult r = Feed(true, FourCC("TVC1"), OneChunk(BuildVc1(c)), true, FourCC("TVC1"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.video.width, c.width);
  EXPECT_EQ(r.video.height, c.height);
  EXPECT_DOUBLE_EQ(r.video.frameRate, c.frameRate);
  EXPECT_EQ(r.bitRate, c.bitRate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vc1SequenceHeader,
    ::testing::Values(
        Vc1Case{"display_25_hrd", 1920, 1080, true, 1920, 1080, 1, 2, 1, 0, true, 4, 9765, 1920, 1080, 25.0,
                10000384},
        Vc1Case{"display_differs_2997", 1440, 1088, true, 1920, 1080, 1, 3, 2, 0, false, 0, 0, 1920, 1080,
                30000.0 / 1001, 0},
        Vc1Case{"rate_exponent", 1280, 720, true, 1280, 720, 2, 0, 0, 799, false, 0, 0, 1280, 720, 25.0, 0},
        Vc1Case{"rate_5994", 1280, 720, true, 1280, 720, 1, 5, 2, 0, true, 0, 0, 1280, 720, 60000.0 / 1001, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// No display extension: the coded size, and the rate from the stamps.
TEST(Vc1SequenceHeaderStamps, CodedSizeAndRateFromStamps) {
  Bytes header = BuildVc1(Vc1Case{"", 720, 480, false, 0, 0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0});
  std::vector<Chunk> chunks;
  // Eight packets are just enough, as the rate is worked out once eight stamps are held. 10000000
  // / 333667 is only close to 30000/1001, so the exact comparison needs the result rounded to the
  // standard rate.
  for (int i = 0; i < 8; ++i) chunks.push_back(Chunk{i == 0 ? header : Bytes(184, 0x11), i * 333667});
  FeedResult r = Feed(true, FourCC("VC1 "), chunks, true, FourCC("VC1 "));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.video.width, 720);
  EXPECT_EQ(r.video.height, 480);
  EXPECT_DOUBLE_EQ(r.video.frameRate, 30000.0 / 1001);
}

TEST(Vc1SequenceHeaderStamps, SimpleProfileBitsAreNoAdvancedHeader) {
  Bytes header = BuildVc1(Vc1Case{"", 720, 480, true, 720, 480, 1, 2, 1, 0, false, 0, 0, 0, 0, 0, 0});
  // Byte 4 is the first after the start code and turns from 0xDB into 0x1B; everything behind the
  // profile stays a readable header.
  header[4] &= 0x3F;  // PROFILE 0
  FeedResult r = Feed(true, FourCC("TVC1"), OneChunk(header), true, FourCC("TVC1"));
  EXPECT_EQ(r.last, 0);
  EXPECT_EQ(r.video.width, 0);
}

// rateValue is in units of 400 bit/s. n and d scale the coded frame rate by (n + 1) / (d + 1).
// Sizes above 4095 need the extension, which carries the bits above the low 12.
Bytes Mpeg2Header(uint32_t width, uint32_t height, uint32_t rateCode, uint32_t rateValue, uint32_t rateExt,
                  uint32_t n, uint32_t d, bool extension) {
  BitWriter w;
  w.Put(0x1B3, 32).Put(width & 0xFFF, 12).Put(height & 0xFFF, 12).Put(3, 4).Put(rateCode, 4);
  w.Put(rateValue, 18).Put(1, 1).Put(112, 10).Put(0, 1).Put(1, 1);
  for (int i = 0; i < 64; ++i) w.Put(16, 8);  // intra matrix
  w.Put(0, 1);  // 76 bytes so far
  if (extension) {
    w.Put(0x1B5, 32).Put(1, 4).Put(0x48, 8).Put(1, 1).Put(1, 2);
    w.Put(width >> 12, 2).Put(height >> 12, 2).Put(rateExt, 12).Put(1, 1).Put(0, 8).Put(0, 1).Put(n, 2).Put(d, 5);
  }
  // Both parts end on a byte boundary, so no padding is needed. Without the extension, the group
  // start code directly after the sequence header marks the stream as MPEG-1.
  return Concat({w.bytes(), {0, 0, 1, 0xB8, 0, 8, 0, 0}});
}

struct Mpeg2Case {
  const char* name;
  const char* fourCC;
  Bytes es;
  int32_t width, height;
  double frameRate;
  int32_t bitRate;
};

void PrintTo(const Mpeg2Case& c, std::ostream* os) { *os << c.name; }

class MpegVideoHeader : public ::testing::TestWithParam<Mpeg2Case> {};

TEST_P(MpegVideoHeader, FromOnePacketWithoutState) {
  const Mpeg2Case& c = GetParam();
  // FourCC takes a reference to a five-character array, so the pointer in the case must point to a
  // literal of exactly four characters.
  FeedResult r = Feed(true, FourCC(*reinterpret_cast<const char(*)[5]>(c.fourCC)), OneChunk(c.es), false);
  EXPECT_EQ(r.video.width, c.width);
  EXPECT_EQ(r.video.height, c.height);
  EXPECT_DOUBLE_EQ(r.video.frameRate, c.frameRate);
  EXPECT_EQ(r.bitRate, c.bitRate);
}

// 4352 is split into 256 in the header and 1 in the extension. Rate value 0x3FFFF means variable,
// so no bit rate is reported, and a forbidden rate code rejects the whole header, size included.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpegVideoHeader,
    ::testing::Values(
        Mpeg2Case{"extension_doubles_rate_and_extends_size", "MP2V",
                  Mpeg2Header(4096 + 256, 2160, 4, 0x00400, 1, 1, 0, true), 4352, 2160, 60000.0 / 1001,
                  static_cast<int32_t>(((1u << 18) | 0x400u) * 400u)},
        Mpeg2Case{"extension_n_over_d", "MP2V", Mpeg2Header(720, 480, 5, 20000, 0, 0, 1, true), 720, 480, 15.0,
                  8000000},
        Mpeg2Case{"mpeg1_variable_rate", "MP1V", Mpeg2Header(352, 240, 1, 0x3FFFF, 0, 0, 0, false), 352, 240,
                  24000.0 / 1001, 0},
        Mpeg2Case{"forbidden_rate_code", "MP1V", Mpeg2Header(352, 240, 9, 1000, 0, 0, 0, false), 0, 0, 0.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes Mpeg4Vol(bool fixedRate, bool vbv) {
  BitWriter w;
  w.Put(0x1B0, 32).Put(1, 8).Put(0x1B5, 32).Put(0x09, 8).Put(0x100, 32).Put(0x120, 32);
  w.Put(0, 1).Put(1, 8).Put(0, 1).Put(1, 4);
  w.Put(vbv, 1);
  if (vbv) {
    w.Put(1, 2).Put(1, 1).Put(1, 1);
    w.Put(0, 15).Put(1, 1).Put(5000, 15).Put(1, 1);  // 5000 * 400 bit/s
    w.Put(0, 15).Put(1, 1).Put(0, 3).Put(0, 11).Put(1, 1).Put(0, 15).Put(1, 1);
  }
  w.Put(0, 2).Put(1, 1).Put(30000, 16).Put(1, 1).Put(fixedRate, 1);
  // The increment's width follows from the resolution: values below 30000 need 15 bits. The rate
  // is 30000 / 1001.
  if (fixedRate) w.Put(1001, 15);
  w.Put(1, 1).Put(640, 13).Put(1, 1).Put(480, 13).Put(1, 1).Put(0, 1).Put(1, 1);
  w.Trailing();
  return w.bytes();
}

TEST(Mpeg4Vol, FixedRateAndVbvBitRate) {
  FeedResult r = Feed(true, FourCC("MP4V"), OneChunk(Mpeg4Vol(true, true)), false);
  EXPECT_EQ(r.video.width, 640);
  EXPECT_EQ(r.video.height, 480);
  EXPECT_DOUBLE_EQ(r.video.frameRate, 30000.0 / 1001);
  EXPECT_EQ(r.bitRate, 2000000);
}

// Without a fixed rate and without a state, the previous stamp waits in the
// caller's block between two calls.
TEST(Mpeg4Vol, VariableRateFromTwoStampedPackets) {
  Bytes vol = Mpeg4Vol(false, false);
  // The first call stores the size and holds stamp 0, the unstamped packet changes nothing, and
  // the third finds a step of 333667. Stamp 0 also checks that a held zero differs from no stamp.
  FeedResult r = Feed(true, FourCC("MP4V"), {Chunk{vol, 0}, Chunk{Bytes(184, 0x22), -1}, Chunk{Bytes(184, 0x22), 333667}},
                      false);
  EXPECT_EQ(r.calls, 3);
  EXPECT_EQ(r.video.width, 640);
  EXPECT_EQ(r.video.height, 480);
  EXPECT_DOUBLE_EQ(r.video.frameRate, 30000.0 / 1001);
}

}  // namespace
}  // namespace torvan::test
