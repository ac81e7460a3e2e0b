// SPDX-License-Identifier: LGPL-2.1-or-later
// The calling contract: unknown codes, headers split across packets, the
// byte budget of a stream without headers, the final call, and packet bounds.
#include <gtest/gtest.h>

#include "feed.h"

namespace torvan::test {
namespace {

// A minimal H.264 SPS (baseline, 352x288, 25 fps timing).
Bytes SmallSps() {
  BitWriter w;
  w.Put(66, 8).Put(0xC0, 8).Put(30, 8).Ue(0).Ue(0).Ue(0).Ue(0).Ue(1).Put(0, 1).Ue(21).Ue(17).Put(1, 1).Put(1, 1);
  w.Put(0, 1).Put(1, 1).Put(0, 1).Put(0, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(1, 32).Put(50, 32).Put(1, 1);
  w.Put(0, 5).Trailing();
  return Concat({{0, 0, 0, 1, 0x67}, AddEmulationPrevention(w.bytes()), {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80}});
}

// An MPEG-1 layer II frame at 48 kHz, 192 kbit/s (576 bytes), and the next header.
Bytes Mp2Frames() {
  Bytes es{0xFF, 0xFD, 0xA4, 0x00};
  es.resize(576, 0);
  return Concat({es, {0xFF, 0xFD, 0xA4, 0x00}});
}

TEST(Contract, UnknownCodesAreGivenUpAtOnce) {
  const uint32_t codes[] = {FourCC("    "), FourCC("XYZW"), 0u};
  Bytes es = SmallSps();
  for (uint32_t code : codes) {
    for (bool withState : {false, true}) {
      FeedResult video = Feed(true, code, OneChunk(es), withState, code);
      EXPECT_EQ(video.last, -1);
      EXPECT_EQ(video.video.width, 0);
      FeedResult audio = Feed(false, code, OneChunk(Mp2Frames()), withState, code);
      EXPECT_EQ(audio.last, -1);
      EXPECT_EQ(audio.audio.sampleRate, 0);
      EXPECT_EQ(audio.contextBeforeFinal, 0u);
    }
  }
  // Each ordinal knows only its own kind.
  EXPECT_EQ(Feed(true, FourCC("MP2A"), OneChunk(Mp2Frames()), false).last, -1);
  EXPECT_EQ(Feed(false, FourCC("T264"), OneChunk(es), false).last, -1);
}

struct SplitCase {
  const char* name;
  bool video;
  const char* fourCC;
  Bytes es;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// The header is cut at every position inside the first packet; the context
// joins it with the packets that follow.
class SplitHeader : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHeader, GatheredAcrossTwoPacketsWithState) {
  const SplitCase& c = GetParam();
  uint32_t code = FourCC(*reinterpret_cast<const char(*)[5]>(c.fourCC));
  for (size_t cut = 1; cut < std::min<size_t>(c.es.size(), 184); ++cut) {
    std::vector<Chunk> chunks{Chunk{Bytes(c.es.begin(), c.es.begin() + cut), 0}};
    for (const Chunk& rest : Chop(Bytes(c.es.begin() + cut, c.es.end()))) chunks.push_back(Chunk{rest.bytes, -1});
    FeedResult r = Feed(c.video, code, chunks, true, code);
    if (c.video) {
      EXPECT_TRUE(Known(r.video)) << "cut at " << cut;
    } else {
      EXPECT_TRUE(Known(r.audio)) << "cut at " << cut;
      EXPECT_NE(r.bitRate, 0) << "cut at " << cut;
    }
    EXPECT_EQ(r.contextAfterFinal, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitHeader,
                         ::testing::Values(SplitCase{"h264_sps", true, "T264", SmallSps()},
                                           SplitCase{"mpeg_audio", false, "MP2A", Mp2Frames()},
                                           SplitCase{"eac3", false, "TAC3",
                                                     Concat({{0x0B, 0x77, 0x00, 0x3F, 0x34, 0x80, 0x00},
                                                             Bytes(121, 0), {0x0B, 0x77}})}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a state neither half of a split header yields anything.
TEST(SplitHeaderAlone, HalvesOfASequenceHeaderClaimNothing) {
  Bytes header{0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
  for (size_t cut = 4; cut < header.size(); ++cut) {
    Bytes first(header.begin(), header.begin() + cut);
    Bytes second(header.begin() + cut, header.end());
    second.resize(184, 0x00);
    FeedResult r = Feed(true, FourCC("MP2V"), {Chunk{first, 0}, Chunk{second, -1}}, false);
    EXPECT_EQ(r.video.width, 0) << "cut at " << cut;
    EXPECT_EQ(r.video.frameRate, 0.0) << "cut at " << cut;
  }
  FeedResult whole = Feed(true, FourCC("MP2V"), OneChunk(header), false);
  EXPECT_EQ(whole.video.width, 352);
  EXPECT_EQ(whole.video.height, 288);
  EXPECT_DOUBLE_EQ(whole.video.frameRate, 25.0);
}

// A stream with a state but no header: given up once 2 MiB have gone by.
TEST(Contract, NoHeaderWithinTheBudgetGivesUp) {
  const char* codes[] = {"T264", "TVC1", "TAAC", "TAC3", "MP2A"};
  const int budgetPackets = 2 * 1024 * 1024 / 184 + 1;
  std::vector<Chunk> chunks(budgetPackets + 10, Chunk{Bytes(184, 0x00), -1});
  for (int i = 0; i < static_cast<int>(chunks.size()); i += 20) chunks[i].pts = i * 40000;
  for (const char* name : codes) {
    uint32_t code = FourCC(*reinterpret_cast<const char(*)[5]>(name));
    bool video = name[0] == 'T' && (name[1] == '2' || name[1] == 'V');
    FeedResult r = Feed(video, code, chunks, true, code);
    EXPECT_EQ(r.last, -1) << name;
    EXPECT_EQ(r.calls, budgetPackets) << name;
    EXPECT_EQ(r.video.width, 0) << name;
    EXPECT_EQ(r.audio.sampleRate, 0) << name;
    EXPECT_EQ(r.bitRate, 0) << name;
    EXPECT_EQ(r.contextAfterFinal, 0u) << name;
  }
}

// The final call releases the context whether or not the stream settled, and
// accepts a state that never held one.
TEST(Contract, FinalCallReleasesTheContext) {
  FeedResult settled = Feed(true, FourCC("T264"), OneChunk(SmallSps()), true, FourCC("T264"));
  EXPECT_EQ(settled.last, 1);
  EXPECT_NE(settled.contextBeforeFinal, 0u);
  EXPECT_EQ(settled.contextAfterFinal, 0u);

  FeedResult unsettled = Feed(false, FourCC("TAAC"), OneChunk(Bytes(184, 0x00)), true, FourCC("TAAC"));
  EXPECT_NE(unsettled.contextBeforeFinal, 0u);
  EXPECT_EQ(unsettled.contextAfterFinal, 0u);

  CodecState unused{ORMEX_CODEC_FINISHING, 0, 0};
  EXPECT_EQ(TorvanInspectAudio(0, nullptr, &unused, nullptr, nullptr, 0), 0);
  EXPECT_EQ(unused.codecContext, 0u);
}

// Bounds that are not those of a transport packet mean no data, even when
// the buffer holds frames.
TEST(Contract, BadBoundsAreNoData) {
  Bytes frames = Mp2Frames();
  frames.resize(188);
  struct Bounds {
    int32_t start, end;
  } bad[] = {{-1, 100}, {10, 5}, {4, 189}, {0, 1000}};
  for (const Bounds& b : bad) {
    std::vector<uint8_t> buffer(1000, 0);
    std::copy(frames.begin(), frames.end(), buffer.begin());
    PacketRecord record{};
    record.buffer = buffer.data();
    record.dataStart = b.start;
    record.dataEnd = b.end;
    record.pts = record.dts = -1;
    AudioParams audio{};
    int32_t bitRate = 0;
    EXPECT_EQ(TorvanInspectAudio(FourCC("MP3 "), &record, nullptr, &audio, &bitRate, 0), 0);
    EXPECT_EQ(audio.sampleRate, 0);
    EXPECT_EQ(bitRate, 0);
  }
}

// Frames before dataStart and after dataEnd are not the stream's bytes.
TEST(Contract, BytesOutsideTheRangeAreNotRead) {
  struct Decoy {
    bool video;
    const char* fourCC;
    Bytes frame;
  } decoys[] = {{false, "MP3 ", Mp2Frames()},
                {false, "AC3 ", Concat({{0x0B, 0x77, 0, 0, 0x00, 0x40, 0x40}, Bytes(121, 0), {0x0B, 0x77}})},
                {true, "MP2V", {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18}}};
  for (const Decoy& d : decoys) {
    std::vector<uint8_t> buffer(188, 0);
    std::copy(d.frame.begin(), d.frame.begin() + std::min<size_t>(d.frame.size(), 90), buffer.begin());
    std::copy(d.frame.begin(), d.frame.begin() + std::min<size_t>(d.frame.size(), 90), buffer.begin() + 98);
    PacketRecord record{};
    record.buffer = buffer.data();
    record.dataStart = 90;
    record.dataEnd = 98;
    record.pts = record.dts = -1;
    VideoParams video{};
    AudioParams audio{};
    int32_t bitRate = 0;
    int32_t result = d.video ? TorvanInspectVideo(FourCC(*reinterpret_cast<const char(*)[5]>(d.fourCC)), &record,
                                                  nullptr, &video, &bitRate, 0)
                             : TorvanInspectAudio(FourCC(*reinterpret_cast<const char(*)[5]>(d.fourCC)), &record,
                                                  nullptr, &audio, &bitRate, 0);
    EXPECT_EQ(result, 0) << d.fourCC;
    EXPECT_EQ(video.width, 0) << d.fourCC;
    EXPECT_EQ(audio.sampleRate, 0) << d.fourCC;
    EXPECT_EQ(bitRate, 0) << d.fourCC;
  }
}

}  // namespace
}  // namespace torvan::test
