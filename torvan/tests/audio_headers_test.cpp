// SPDX-License-Identifier: LGPL-2.1-or-later
// Hand-built audio headers: every MPEG audio version and layer (2.5
// included), AC-3 acmod values with and without LFE, E-AC-3 rates and block
// counts, DTS rates, ADTS channel configurations 0 and 7.
#include <gtest/gtest.h>

#include "feed.h"

namespace torvan::test {
namespace {

// Packs the header fields of five audio formats bit by bit and checks that the entry points turn
// them back into the right sample rate, channel count and bit rate. A table row goes to a builder
// that pads the frame to its stated size, Chop or OneChunk turns the bytes into chunks, and Feed
// passes these on until the parameters are known. The test then compares the FeedResult with the
// row's expected columns. Frames longer than one chunk rely on the state that Feed carries between
// calls. FeedResult starts zeroed, so an expected zero means that nothing was reported.
struct MpegAudioCase {
  const char* name;
  uint32_t versionBits, layerBits, rateIndex, srIndex, mode;
  size_t frameBytes;  // worked out by hand from the standard's formula
  int32_t sampleRate, channels, bitRate;
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of a dump of its bytes.
void PrintTo(const MpegAudioCase& c, std::ostream* os) { *os << c.name; }

// The layer is a separate argument so that TwoFrames can give the second header another layer than
// the row's.
Bytes MpegAudioHeader(const MpegAudioCase& c, uint32_t layerBits) {
  // The low bit of 0xE1 says that no CRC follows, and the padding bit stays 0, so frame lengths
  // carry no extra slot. For mpeg1_layer2_32k_mono the bytes are FF FD 48 C0.
  return {0xFF, static_cast<uint8_t>(0xE1 | c.versionBits << 3 | layerBits << 1),
          static_cast<uint8_t>(c.rateIndex << 4 | c.srIndex << 2), static_cast<uint8_t>(c.mode << 6)};
}

// Two frames back to back, gathered through the stream's context.
Bytes TwoFrames(const MpegAudioCase& c, uint32_t secondLayerBits) {
  Bytes es = MpegAudioHeader(c, c.layerBits);
  // The second header must start exactly at frameBytes, since that is where a parser looks after
  // computing the length. For mpeg1_layer3_44k this is 144 * 128000 / 44100, rounded down to 417.
  es.resize(c.frameBytes, 0x00);
  Bytes second = MpegAudioHeader(c, secondLayerBits);
  es.insert(es.end(), second.begin(), second.end());
  return es;
}

class MpegAudioHeaders : public ::testing::TestWithParam<MpegAudioCase> {};

// At 417 bytes the frame and the 4-byte header after it make chunks of 184, 184 and 53 bytes, so
// the confirming header arrives only in the third call. Feed stops once the audio parameters are
// known without looking at the bit rate, so the bit rate must be set by that same call.
TEST_P(MpegAudioHeaders, ConfirmedByTheNextHeader) {
  const MpegAudioCase& c = GetParam();
  FeedResult r = Feed(false, FourCC("MP2A"), Chop(TwoFrames(c, c.layerBits)), true);
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.audio.sampleRate, c.sampleRate);
  EXPECT_EQ(r.audio.channels, c.channels);
  EXPECT_EQ(r.audio.bitsPerSample, 16);
  EXPECT_EQ(r.bitRate, c.bitRate);
}

TEST_P(MpegAudioHeaders, AnotherLayerWhereTheNextHeaderShouldBeIsNoFrame) {
  const MpegAudioCase& c = GetParam();
  // The replacement is always a valid layer that differs from the row's: 1 becomes 2, while 2 and
  // 3 become 1. The reserved value 0 is not used, so the second header is well formed and only
  // disagrees with the first.
  FeedResult r = Feed(false, FourCC("MP2A"), Chop(TwoFrames(c, c.layerBits == 1 ? 2 : 1)), true);
  EXPECT_EQ(r.audio.sampleRate, 0);
  EXPECT_EQ(r.bitRate, 0);
}

// The lambda makes each name part of a test name, so names must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpegAudioHeaders,
    ::testing::Values(
        MpegAudioCase{"mpeg1_layer1_48k", 3, 3, 12, 1, 0, 384, 48000, 2, 384000},
        MpegAudioCase{"mpeg1_layer2_32k_mono", 3, 2, 4, 2, 3, 288, 32000, 1, 64000},
        MpegAudioCase{"mpeg1_layer3_44k", 3, 1, 9, 0, 1, 417, 44100, 2, 128000},
        MpegAudioCase{"mpeg2_layer1_16k", 2, 3, 14, 2, 0, 768, 16000, 2, 256000},
        MpegAudioCase{"mpeg2_layer2_22k", 2, 2, 14, 0, 2, 1044, 22050, 2, 160000},
        MpegAudioCase{"mpeg2_layer3_24k", 2, 1, 8, 1, 0, 192, 24000, 2, 64000},
        MpegAudioCase{"mpeg25_layer3_8k_mono", 0, 1, 1, 2, 3, 72, 8000, 1, 8000},
        MpegAudioCase{"mpeg25_layer3_11k", 0, 1, 4, 0, 0, 208, 11025, 2, 32000},
        MpegAudioCase{"mpeg25_layer3_12k", 0, 1, 14, 1, 1, 960, 12000, 2, 160000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MpegAudioHeaders, ReservedFieldsAreNoHeader) {
  const MpegAudioCase reserved[] = {
      {"version_01", 1, 1, 9, 0, 0, 417, 0, 0, 0},   {"layer_00", 3, 0, 9, 0, 0, 417, 0, 0, 0},
      {"rate_15", 3, 1, 15, 0, 0, 417, 0, 0, 0},     {"free_format", 3, 1, 0, 0, 0, 417, 0, 0, 0},
      {"sample_rate_3", 3, 1, 9, 3, 0, 417, 0, 0, 0}};
  for (const MpegAudioCase& c : reserved) {
    FeedResult r = Feed(false, FourCC("MP3 "), OneChunk(TwoFrames(c, c.layerBits)), false);
    EXPECT_EQ(r.audio.sampleRate, 0) << c.name;
  }
}

struct Ac3Case {
  const char* name;
  uint32_t fscod, frmsizecod, acmod, lfe;
  size_t frameBytes;  // from the frame size table
  int32_t sampleRate, channels, bitRate;
};

void PrintTo(const Ac3Case& c, std::ostream* os) { *os << c.name; }

Bytes Ac3Frame(const Ac3Case& c) {
  BitWriter w;
  w.Put(0x0B77, 16).Put(0x1234, 16).Put(c.fscod, 2).Put(c.frmsizecod, 6).Put(8, 5).Put(0, 3).Put(c.acmod, 3);
  // Which mix-level fields are present depends on acmod, and this moves the LFE bit. With acmod 1
  // none is written and the LFE flag is bit 51 of the frame; with acmod 7 both this field and the
  // next are, and it is bit 55.
  if ((c.acmod & 1) && c.acmod != 1) w.Put(1, 2);
  if (c.acmod & 4) w.Put(1, 2);
  if (c.acmod == 2) w.Put(2, 2);
  // The ones after the LFE flag make a read that lands one bit late return 1, which shows up as an
  // extra channel in rows without LFE.
  w.Put(c.lfe, 1).Put(0x1F, 5);
  Bytes frame = w.bytes();
  frame.resize(c.frameBytes, 0xA5);
  // The next sync word stands right after the frame, so a wrongly computed frame size would meet
  // 0xA5 filler instead.
  return Concat({frame, {0x0B, 0x77, 0x00, 0x00}});
}

class Ac3Frames : public ::testing::TestWithParam<Ac3Case> {};

TEST_P(Ac3Frames, RateChannelsAndBitRate) {
  const Ac3Case& c = GetParam();
  FeedResult r = Feed(false, FourCC("TAC3"), Chop(Ac3Frame(c)), true, FourCC("TAC3"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.audio.sampleRate, c.sampleRate);
  EXPECT_EQ(r.audio.channels, c.channels);
  EXPECT_EQ(r.audio.bitsPerSample, 16);
  EXPECT_EQ(r.bitRate, c.bitRate);
}

// The LFE counts as a channel: three_front_lfe expects 3 + 1 = 4. At 44.1 kHz an odd frmsizecod
// adds one 16-bit word at the same bit rate, so codes 36 and 37 give 2786 and 2788 bytes, both at
// 640000.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ac3Frames,
    ::testing::Values(Ac3Case{"dual_mono", 0, 0, 0, 0, 128, 48000, 2, 32000},
                      Ac3Case{"mono_lfe", 0, 2, 1, 1, 160, 48000, 2, 40000},
                      Ac3Case{"stereo", 1, 1, 2, 0, 140, 44100, 2, 32000},
                      Ac3Case{"three_front_lfe", 2, 2, 3, 1, 240, 32000, 4, 40000},
                      Ac3Case{"two_one", 0, 18, 4, 0, 640, 48000, 3, 160000},
                      Ac3Case{"three_one_lfe", 1, 36, 5, 1, 2786, 44100, 5, 640000},
                      Ac3Case{"two_two", 1, 37, 6, 0, 2788, 44100, 4, 640000},
                      Ac3Case{"three_two_lfe", 0, 37, 7, 1, 2560, 48000, 6, 640000}),
    [](const auto& info) { return std::string(info.param.name); });

struct Eac3Case {
  const char* name;
  uint32_t frmsiz, fscod, fscod2, numblkscod, acmod, lfe;
  int32_t sampleRate, channels, bitRate;
};

void PrintTo(const Eac3Case& c, std::ostream* os) { *os << c.name; }

Bytes Eac3Frame(const Eac3Case& c, uint32_t streamType = 0) {
  BitWriter w;
  w.Put(0x0B77, 16).Put(streamType, 2).Put(0, 3).Put(c.frmsiz, 11).Put(c.fscod, 2);
  // With fscod 3 these two bits select a reduced sample rate and the frame has six blocks by
  // definition; numblkscod is then not written, so its value in such a row has no effect.
  w.Put(c.fscod == 3 ? c.fscod2 : c.numblkscod, 2).Put(c.acmod, 3).Put(c.lfe, 1).Put(16, 5).Put(0, 5);
  Bytes frame = w.bytes();
  // frmsiz holds the frame's length in 16-bit words minus one, so 383 makes 384 words, or 768
  // bytes.
  frame.resize((c.frmsiz + 1) * 2, 0x5A);
  return Concat({frame, {0x0B, 0x77, 0x00, 0x00}});
}

class Eac3Frames : public ::testing::TestWithParam<Eac3Case> {};

TEST_P(Eac3Frames, RateFromFrameSizeAndBlocks) {
  const Eac3Case& c = GetParam();
  FeedResult r = Feed(false, FourCC("TAC3"), Chop(Eac3Frame(c)), true, FourCC("TAC3"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.audio.sampleRate, c.sampleRate);
  EXPECT_EQ(r.audio.channels, c.channels);
  EXPECT_EQ(r.bitRate, c.bitRate);
}

// Stream type 1 marks a substream that extends an independent one. The rest of the header is the
// same as in the test above, so the type alone must keep it from being reported.
TEST_P(Eac3Frames, DependentSubstreamAloneDescribesNothing) {
  FeedResult r = Feed(false, FourCC("TAC3"), Chop(Eac3Frame(GetParam(), 1)), true, FourCC("TAC3"));
  EXPECT_EQ(r.audio.sampleRate, 0);
}

// The rate is frame bits times sample rate over samples, at 256 samples a block. six_blocks_48k
// gives 768 * 8 * 48000 / 1536 = 192000; one_block_51 reaches the same rate with 128 bytes because
// its frame lasts only 256 samples.
INSTANTIATE_TEST_SUITE_P(
    Cases, Eac3Frames,
    ::testing::Values(Eac3Case{"six_blocks_48k", 383, 0, 0, 3, 2, 0, 48000, 2, 192000},
                      Eac3Case{"reduced_rate_22k", 191, 3, 1, 0, 1, 0, 22050, 1, 44100},
                      Eac3Case{"one_block_51", 63, 0, 0, 0, 7, 1, 48000, 6, 192000},
                      Eac3Case{"two_blocks_32k", 95, 2, 0, 1, 3, 1, 32000, 4, 96000}),
    [](const auto& info) { return std::string(info.param.name); });

struct DtsCase {
  const char* name;
  uint32_t sfreq, rate, amode, lff, pcmr;
  uint32_t frameBytes;
  int32_t sampleRate, channels, bitsPerSample, bitRate;
};

void PrintTo(const DtsCase& c, std::ostream* os) { *os << c.name; }

Bytes DtsFrame(const DtsCase& c) {
  BitWriter w;
  // The 15 is a block count minus one: 16 blocks of 32 samples make 512 samples a frame. The frame
  // size is also stored minus one.
  w.Put(0x7FFE8001, 32).Put(1, 1).Put(31, 5).Put(0, 1).Put(15, 7).Put(c.frameBytes - 1, 14);
  w.Put(c.amode, 6).Put(c.sfreq, 4).Put(c.rate, 5).Put(0, 5).Put(0, 3).Put(0, 1).Put(1, 1).Put(c.lff, 2).Put(0, 1);
  w.Put(0, 1).Put(7, 4).Put(0, 2).Put(c.pcmr, 3).Put(0, 2).Put(0, 4);
  Bytes frame = w.bytes();
  frame.resize(c.frameBytes, 0x00);
  return frame;
}

class DtsFrames : public ::testing::TestWithParam<DtsCase> {};

TEST_P(DtsFrames, FromOnePacketWithoutState) {
  const DtsCase& c = GetParam();
  // Where the packet reaches the next frame, its sync word must be there.
  Bytes frame = Concat({DtsFrame(c), DtsFrame(c)});
  // CallWith puts 4 bytes in front, so 184 is the most that still ends at 188, the end of a
  // transport packet. Of the rows here only the 128-byte frame is short enough for the second
  // frame's sync word to fall inside.
  frame.resize(184);
  FeedResult r = Feed(false, FourCC("DTS "), OneChunk(frame), false);
  EXPECT_EQ(r.audio.sampleRate, c.sampleRate);
  EXPECT_EQ(r.audio.channels, c.channels);
  EXPECT_EQ(r.audio.bitsPerSample, c.bitsPerSample);
  EXPECT_EQ(r.bitRate, c.bitRate);
}

// Except in the open-rate row, the expected bit rate comes from the rate code and not from the
// frame size: 44k_1411k_stereo_24bit would measure 1024 * 8 * 44100 / 512 = 705600, yet 1411200 is
// expected. Rows that end in four zeros hold a field value that must make the header be rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, DtsFrames,
    ::testing::Values(DtsCase{"48k_768k_51", 13, 15, 9, 1, 0, 1024, 48000, 6, 16, 768000},
                      DtsCase{"44k_1411k_stereo_24bit", 8, 22, 2, 0, 5, 1024, 44100, 2, 24, 1411200},
                      DtsCase{"24k_256k_mono_20bit", 12, 8, 0, 0, 2, 512, 24000, 1, 20, 256000},
                      DtsCase{"8k_32k_lfe2", 1, 0, 1, 2, 1, 128, 8000, 3, 16, 32000},
                      DtsCase{"11k_seven_channels", 6, 3, 13, 0, 6, 256, 11025, 7, 24, 96000},
                      // Open rate: measured from 1024 bytes per 512 samples.
                      DtsCase{"open_rate_measured", 13, 29, 9, 1, 0, 1024, 48000, 6, 16, 768000},
                      DtsCase{"reserved_sample_rate", 4, 15, 9, 1, 0, 1024, 0, 0, 0, 0},
                      DtsCase{"user_defined_amode", 13, 15, 16, 1, 0, 1024, 0, 0, 0, 0},
                      DtsCase{"reserved_pcm_resolution", 13, 15, 9, 1, 4, 1024, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes AdtsFrame(uint32_t srIndex, uint32_t config, const Bytes& raw, size_t frameBytes) {
  BitWriter w;
  w.Put(0xFFF, 12).Put(0, 1).Put(0, 2).Put(1, 1).Put(1, 2).Put(srIndex, 4).Put(0, 1).Put(config, 3);
  // The header is 56 bits long, so raw starts at byte 7, and frameBytes counts those 7 bytes too.
  // The final zero means one raw data block, which is 1024 samples.
  w.Put(0, 4).Put(frameBytes, 13).Put(0x7FF, 11).Put(0, 2);
  Bytes frame = Concat({w.bytes(), raw});
  frame.resize(frameBytes, 0);
  return frame;
}

// Channel configuration 0: a program config element with a centre, a front
// pair, a back pair and an LFE.
Bytes FivePointOnePce() {
  BitWriter w;
  // The counts are of elements, not channels: two front, none at the side, one back and one LFE
  // give 1 + 2 + 2 + 1 = 6 channels. The sampling index is fixed at 3, so the element matches only
  // frames built with srIndex 3.
  w.Put(5, 3).Put(0, 4).Put(1, 2).Put(3, 4).Put(2, 4).Put(0, 4).Put(1, 4).Put(1, 2).Put(0, 3).Put(0, 4);
  w.Put(0, 1).Put(0, 1).Put(0, 1);
  w.Put(0, 1).Put(0, 4).Put(1, 1).Put(0, 4);  // front: SCE, CPE
  w.Put(1, 1).Put(1, 4);                      // back: CPE
  w.Put(0, 4);                                // LFE
  // The fields fill exactly 7 bytes. The comment length that ends such an element is not written;
  // the zero fill in AdtsFrame supplies it as 0.
  return w.bytes();
}

struct AdtsCase {
  const char* name;
  uint32_t srIndex, config;
  bool pce;
  size_t frameBytes;
  int32_t sampleRate, channels, bitRate;
};

void PrintTo(const AdtsCase& c, std::ostream* os) { *os << c.name; }

class AdtsFrames : public ::testing::TestWithParam<AdtsCase> {};

TEST_P(AdtsFrames, RateChannelsAndMeasuredBitRate) {
  const AdtsCase& c = GetParam();
  Bytes es;
  // All frames have the same size, so the measured rate does not depend on how many of them the
  // scan averages.
  for (int i = 0; i < 20; ++i) {
    Bytes frame = AdtsFrame(c.srIndex, c.config, c.pce ? FivePointOnePce() : Bytes{0x21, 0x1B}, c.frameBytes);
    es.insert(es.end(), frame.begin(), frame.end());
  }
  FeedResult r = Feed(false, FourCC("TAAC"), Chop(es), true, FourCC("TAAC"));
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.audio.sampleRate, c.sampleRate);
  EXPECT_EQ(r.audio.channels, c.channels);
  EXPECT_EQ(r.audio.bitsPerSample, 16);
  EXPECT_EQ(r.bitRate, c.bitRate);
}

// The rate is frameBytes * 8 * sampleRate / 1024, for example 64 * 8 * 48000 / 1024 = 24000.
// Configuration 7 stands for eight channels, so the code cannot be used as the count.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdtsFrames,
    ::testing::Values(AdtsCase{"config0_pce_51", 3, 0, true, 64, 48000, 6, 24000},
                      AdtsCase{"config7_eight_channels", 4, 7, false, 256, 44100, 8, 88200},
                      AdtsCase{"mono_8k", 11, 1, false, 32, 8000, 1, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdtsFramesConfig0, WithoutPceTheChannelsAreUnknown) {
  Bytes es;
  for (int i = 0; i < 20; ++i) {
    // The payload starts with the bits 001, not the 101 that opens a program config element, so
    // nothing in the frame gives a channel layout. The sample rate must then stay 0 as well,
    // although index 3 is readable: an incomplete description is not reported in part.
    Bytes frame = AdtsFrame(3, 0, Bytes{0x21, 0x1B}, 64);
    es.insert(es.end(), frame.begin(), frame.end());
  }
  FeedResult r = Feed(false, FourCC("TAAC"), Chop(es), true, FourCC("TAAC"));
  EXPECT_EQ(r.audio.sampleRate, 0);
  EXPECT_EQ(r.bitRate, 0);
}

}  // namespace
}  // namespace torvan::test
