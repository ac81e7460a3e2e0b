// SPDX-License-Identifier: LGPL-2.1-or-later
// Codec inspection against a recording codec manager: which calls carry a
// codec state, the AC-3 rewrite, abandoning, the stop test, the final calls
// in PID order and the bit-rate sums.
#include <map>
#include "probe/tests/probe_fixture.h"

namespace ormex::test {
namespace {

class CodecInspectionTest : public ProbeTest {
 protected:
  // PSI for one program with the given streams, then two timed PES per
  // stream with 150 null packets between them.
  Bytes File(const std::vector<EsEntry>& streams, const std::map<uint16_t, Bytes>& payloads) {
    TsWriter w;
    WritePsi(w, streams);
    for (int round = 0; round < 2; ++round) {
      for (const EsEntry& e : streams) {
        const bool video = e.streamType == 0x02 || e.streamType == 0x1B || e.streamType == 0xEA;
        TimedPes(w, e.pid, video ? 0xE0 : 0xC0, 900000 + round * 900000, payloads.at(e.pid));
      }
      if (round == 0) Nulls(w, 150);
    }
    return w.bytes();
  }
};

const Bytes kVideo = {0, 0, 1, 0xB3, 0x16};
const Bytes kAudio = {0xFF, 0xFD, 0x90, 0x00};

TEST_F(CodecInspectionTest, Mp2vHasNoStateAndMp1aGetsOneAtItsFirstInspection) {
  auto info = Probe(File({{0x02, 0x101, {}}, {0x03, 0x102, {}}}, {{0x101, kVideo}, {0x102, kAudio}}));
  ASSERT_TRUE(info);
  const auto video = InspectionsOf(0x101);
  ASSERT_EQ(video.size(), 1u);  // FillEverything settles it at once
  EXPECT_TRUE(video[0].video);
  EXPECT_EQ(video[0].fourCC, kFourCCMp2v);
  EXPECT_FALSE(video[0].withState);
  const auto audio = InspectionsOf(0x102);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_FALSE(audio[0].video);
  EXPECT_EQ(audio[0].fourCC, kFourCCMp1a);
  EXPECT_TRUE(audio[0].withState);
  EXPECT_EQ(audio[0].phase, ORMEX_CODEC_INSPECTING);
  EXPECT_EQ(audio[0].stateFourCC, 0u);
  // One final call, for the MP1A entry, through 201 with FourCC 0.
  const auto finals = FinalCalls();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_FALSE(finals[0].video);
  EXPECT_EQ(finals[0].fourCC, 0u);
  EXPECT_EQ(finals[0].phase, ORMEX_CODEC_FINISHING);
}

TEST_F(CodecInspectionTest, Ac3FrameRewritesTac3) {
  struct Case {
    const char* what;
    Bytes payload;
    bool rewritten;
  } const cases[] = {
      {"AC-3, bsid 8", {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0x00}, true},
      {"E-AC-3, bsid 16", {0x0B, 0x77, 0x12, 0x34, 0x14, 0x80, 0x00}, false},
      {"sync word with 6 bytes to go", {0x00, 0x00, 0x00, 0x0B, 0x77, 0x12, 0x34, 0x14, 0x40}, true},
      {"sync word in the last 5 bytes", {0x00, 0x00, 0x00, 0x00, 0x0B, 0x77, 0x12, 0x34, 0x40}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.calls.clear();
    // Nothing gets known, so every packet of the stream is inspected.
    record.behaviour = [](bool, uint32_t, PacketRecord*, CodecState*, void*, int32_t*) { return 0; };
    auto info = Probe(File({{0x81, 0x102, {}}}, {{0x102, c.payload}}));
    ASSERT_TRUE(info);
    const uint32_t expected = c.rewritten ? kFourCCAc3 : kFourCCTac3;
    EXPECT_EQ(info->programs[0].audioStreams[0].fourCC, expected);
    const auto calls = InspectionsOf(0x102);
    ASSERT_EQ(calls.size(), 2u);
    for (const CodecCall& call : calls) {
      EXPECT_FALSE(call.video);
      EXPECT_EQ(call.fourCC, expected);
      EXPECT_EQ(call.withState, !c.rewritten);
      if (call.withState) {
        EXPECT_EQ(call.stateFourCC, kFourCCTac3);
      }
    }
    // The entry registered as 'TAC3' is finished through 201 either way.
    const auto finals = FinalCalls();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_FALSE(finals[0].video);
    EXPECT_EQ(finals[0].fourCC, kFourCCTac3);
  }
}

TEST_F(CodecInspectionTest, AbandonedStreamIsNotInspectedAgainAndCountsAsSettled) {
  record.behaviour = [](bool video, uint32_t f, PacketRecord* p, CodecState* s, void* params, int32_t* rate) {
    return video ? -1 : FillEverything(video, f, p, s, params, rate);
  };
  auto info = Probe(File({{0x1B, 0x101, {}}, {0x0F, 0x102, {}}}, {{0x101, kVideo}, {0x102, kAudio}}));
  ASSERT_TRUE(info);
  EXPECT_EQ(InspectionsOf(0x101).size(), 1u);
  EXPECT_EQ(InspectionsOf(0x102).size(), 1u);  // the pass ended: both settled
  EXPECT_EQ(info->programs[0].videoStreams[0].codecStatus, -1);
  EXPECT_EQ(info->programs[0].audioStreams[0].codecStatus, 0);
  // The abandoned stream's state is finished all the same.
  const auto finals = FinalCalls();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].fourCC, kFourCCT264);
  EXPECT_EQ(finals[1].fourCC, kFourCCTaac);
}

TEST_F(CodecInspectionTest, AudioWithOnlyItsBitRateIsSettledButStillInspected) {
  // Audio learns only its bit rate; video never settles, so the pass runs
  // through the file and the audio stream, not yet known, meets every packet.
  record.behaviour = [](bool video, uint32_t, PacketRecord*, CodecState*, void*, int32_t* rate) {
    if (!video) *rate = 128000;
    return 0;
  };
  auto info = Probe(File({{0x1B, 0x101, {}}, {0x0F, 0x102, {}}}, {{0x101, kVideo}, {0x102, kAudio}}));
  ASSERT_TRUE(info);
  EXPECT_EQ(InspectionsOf(0x102).size(), 2u);
  EXPECT_EQ(InspectionsOf(0x101).size(), 2u);
  record.calls.clear();
  // With the video settled at its first packet, the audio bit rate is enough
  // to end the pass.
  record.behaviour = [](bool video, uint32_t f, PacketRecord* p, CodecState* s, void* params, int32_t* rate) {
    if (video) return FillEverything(video, f, p, s, params, rate);
    *rate = 128000;
    return 0;
  };
  info = Probe(File({{0x1B, 0x101, {}}, {0x0F, 0x102, {}}}, {{0x101, kVideo}, {0x102, kAudio}}));
  EXPECT_EQ(InspectionsOf(0x102).size(), 1u);
}

TEST_F(CodecInspectionTest, FinalCallsGoInAscendingPidOrder) {
  // 0x110 MP2A (entry made at inspection), 0x120 AAC, 0x200 VC-1, 0x300
  // H.264, and 0x130 AAC whose packets never come.
  TsWriter w;
  WritePsi(w, {{0x1B, 0x300, {}}, {0xEA, 0x200, {}}, {0x0F, 0x130, {}}, {0x0F, 0x120, {}}, {0x04, 0x110, {}}});
  for (uint64_t pts : {900000u, 1800000u}) {
    TimedPes(w, 0x300, 0xE0, pts, kVideo);
    TimedPes(w, 0x200, 0xFD, pts, {0, 0, 1, 0x0F});
    TimedPes(w, 0x120, 0xC0, pts, kAudio);
    TimedPes(w, 0x110, 0xC0, pts, kAudio);
    if (pts == 900000u) Nulls(w, 150);
  }
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  const auto finals = FinalCalls();
  ASSERT_EQ(finals.size(), 5u);
  const uint32_t order[] = {0, kFourCCTaac, kFourCCTaac, kFourCCTvc1, kFourCCT264};
  const bool video[] = {false, false, false, true, true};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(finals[i].fourCC, order[i]);
    EXPECT_EQ(finals[i].video, video[i]);
    EXPECT_TRUE(finals[i].withState);
    EXPECT_EQ(finals[i].phase, ORMEX_CODEC_FINISHING);
  }
}

TEST_F(CodecInspectionTest, BitRatesAreSummedPerProgramAndTheLargestIsTheFiles) {
  TsWriter w;
  w.Pat({{1, 0x100}, {2, 0x200}});
  w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}, {0x0F, 0x103, {}}});
  w.Pmt(0x200, 2, 0x201, {{0x1B, 0x201, {}}});
  for (uint64_t pts : {900000u, 1800000u}) {
    TimedPes(w, 0x101, 0xE0, pts, kVideo);
    TimedPes(w, 0x102, 0xC0, pts, kAudio);
    TimedPes(w, 0x103, 0xC0, pts, kAudio);
    TimedPes(w, 0x201, 0xE0, pts, kVideo);
    if (pts == 900000u) Nulls(w, 150);
  }
  record.behaviour = [](bool video, uint32_t f, PacketRecord* p, CodecState* s, void* params, int32_t* rate) {
    FillEverything(video, f, p, s, params, rate);
    static const std::map<int32_t, int32_t> rates = {{0x101, 4000000}, {0x102, 192000}, {0x103, 128000}, {0x201, 3000000}};
    *rate = rates.at(p->pid);
    return 0;
  };
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  ASSERT_EQ(info->programCount, 2);
  EXPECT_EQ(info->programs[0].bitRate, 4320000);
  EXPECT_EQ(info->programs[1].bitRate, 3000000);
  EXPECT_EQ(info->bitRate, 4320000);
  EXPECT_EQ(Text(info->formatName), u"Transport Stream");
}

}  // namespace
}  // namespace ormex::test
