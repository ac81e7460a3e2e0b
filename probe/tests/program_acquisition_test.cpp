// SPDX-License-Identifier: LGPL-2.1-or-later
// Programs and streams: the PAT and PMTs with their stopping rules, rebuild 1,
// and the PES scan's recognition of streams the PSI does not describe.
#include <algorithm>
#include "probe/tests/probe_fixture.h"
#include "ts/scan_budgets.h"

namespace ormex::test {
namespace {

class ProgramAcquisitionTest : public ProbeTest {};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A first and a closing time stamp on each PID, so every stream described
// survives the timing phases; 150 null packets between them.
void TimedStreams(TsWriter& w, const std::vector<std::pair<uint16_t, uint8_t>>& pidsAndIds, const Bytes& payload) {
  for (auto [pid, id] : pidsAndIds) TimedPes(w, pid, id, 900000, payload);
  Nulls(w, 150);
  for (auto [pid, id] : pidsAndIds) TimedPes(w, pid, id, 1800000, payload);
}

const Bytes kAvc = {0, 0, 0, 1, 9, 0xF0};
const Bytes kMp2 = {0xFF, 0xFD, 0x90, 0x00};

TEST_F(ProgramAcquisitionTest, ProgramZeroOfThePatIsNotAProgram) {
  TsWriter w;
  w.Pat({{0, 0x10}, {1, 0x100}});
  w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}});
  TimedStreams(w, {{0x101, 0xE0}}, kAvc);
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  ASSERT_EQ(info->programCount, 1);
  EXPECT_EQ(info->programs[0].programNumber, 1u);
  EXPECT_EQ(info->programs[0].pmtPid, 0x100u);
  EXPECT_EQ(info->containerFourCC, kFourCCTs);
}

TEST_F(ProgramAcquisitionTest, PmtLoopStopsAtTheFirstPacketOfTheLastPmtPid) {
  // Program 1's PMT in a new version after program 2's would add its
  // streams again; the loop has stopped before it.
  TsWriter w;
  w.Pat({{1, 0x100}, {2, 0x200}});
  w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}});
  w.Pmt(0x200, 2, 0x201, {{0x03, 0x201, {}}});
  w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}}, {}, 1);
  TimedStreams(w, {{0x101, 0xE0}, {0x201, 0xC0}}, kAvc);
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  EXPECT_EQ(Occurrences(printed, "New active PMT"), 2u);
  ASSERT_EQ(info->programCount, 2);
  EXPECT_EQ(info->programs[0].audioStreamCount, 0);
  EXPECT_EQ(info->programs[1].programNumber, 2u);
}

TEST_F(ProgramAcquisitionTest, MissingPmtIsWaitedForUntilAPmtPidWasSeenTenTimes) {
  // Program 2's PMT never comes; program 1's arrives in twelve versions, of
  // which the loop sees ten. Program 2 is then dropped by rebuild 1.
  TsWriter w;
  w.Pat({{1, 0x100}, {2, 0x200}});
  for (uint8_t version = 0; version < 12; ++version) w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}}, {}, version);
  TimedStreams(w, {{0x101, 0xE0}}, kAvc);
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  EXPECT_EQ(Occurrences(printed, "New active PMT"), 10u);
  ASSERT_EQ(info->programCount, 1);
  EXPECT_EQ(info->programs[0].programNumber, 1u);
}

TEST_F(ProgramAcquisitionTest, SharedPmtPidFeedsOnlyTheFirstProgramsDecoder) {
  TsWriter w;
  w.Pat({{1, 0x100}, {2, 0x100}});
  w.Pmt(0x100, 2, 0x201, {{0x03, 0x201, {}}});
  w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}});
  TimedStreams(w, {{0x101, 0xE0}, {0x201, 0xC0}}, kAvc);
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  EXPECT_EQ(printed.find("program_number : 2"), std::string::npos);
  ASSERT_EQ(info->programCount, 1);
  EXPECT_EQ(info->programs[0].programNumber, 1u);
  EXPECT_EQ(info->programs[0].videoStreamCount, 1);
  EXPECT_EQ(info->programs[0].audioStreamCount, 0);
}

TEST_F(ProgramAcquisitionTest, ProgramWithoutAvIsDroppedAndThePesScanInventsProgramOne) {
  // Program 5 lists only a private PES stream (teletext or the like).
  TsWriter w;
  w.Pat({{5, 0x100}});
  w.Pmt(0x100, 5, 0x104, {{0x06, 0x104, {}}});
  TimedStreams(w, {{0x101, 0xC0}}, kMp2);
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  ASSERT_EQ(info->programCount, 1);
  const ProgramInfo& p = info->programs[0];
  EXPECT_EQ(p.programNumber, 1u);
  EXPECT_EQ(p.pmtPid, 1u);
  ASSERT_EQ(p.audioStreamCount, 1);
  EXPECT_EQ(p.audioStreams[0].fourCC, kFourCCMp2a);
  EXPECT_EQ(Text(p.audioStreams[0].codecName), u"MPEG-2 Audio");
  EXPECT_EQ(Text(p.audioStreams[0].codecDescription), u"MPEG-2 Audio");
}

TEST_F(ProgramAcquisitionTest, PesScanAddsOnlyPidsThePmtDidNotDescribe) {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}});
  // PID 0x101 carries MPEG audio bytes, but the PMT already described it.
  TimedStreams(w, {{0x101, 0xE0}, {0x102, 0xC0}}, kMp2);
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  ASSERT_EQ(info->programCount, 1);
  const ProgramInfo& p = info->programs[0];
  ASSERT_EQ(p.videoStreamCount, 1);
  EXPECT_EQ(p.videoStreams[0].fourCC, kFourCCT264);
  EXPECT_EQ(Text(p.videoStreams[0].codecName), u"H.264 Video");
  ASSERT_EQ(p.audioStreamCount, 1);
  EXPECT_EQ(p.audioStreams[0].pid, 0x102u);
  EXPECT_EQ(p.audioStreams[0].fourCC, kFourCCMp2a);
}

TEST_F(ProgramAcquisitionTest, PesScanRecognitionTable) {
  struct Case {
    const char* what;
    uint8_t streamId;
    Bytes payload;
    uint32_t fourCC;  // 0: nothing recognised, so no program at all
    uint32_t mediaType;
    const char16_t* name;
    uint16_t pid = 0x101;
    bool timed = true;
    bool scrambled = false;
  };
  const Case cases[] = {
      {"layer I", 0xC0, {0xFF, 0xFE, 0x90, 0x00}, kFourCCMp1a, 3, u"MPEG-1 Audio"},
      {"layer II", 0xC0, {0xFF, 0xFD, 0x90, 0x00}, kFourCCMp2a, 3, u"MPEG-2 Audio"},
      {"layer III", 0xC2, {0xFF, 0xFB, 0x90, 0x00}, kFourCCMp3, 3, u"MP3 Audio"},
      {"ADTS", 0xDF, {0xFF, 0xF1, 0x50, 0x80}, kFourCCTaac, 3, u"AAC Audio"},
      {"FF FF", 0xC0, {0xFF, 0xFF, 0x00, 0x00}, 0, 0, nullptr},
      {"AC-3 on MPEG audio id", 0xC0, {0x0B, 0x77, 0x00, 0x00}, kFourCCTac3, 3, u"AC3 Audio"},
      {"DTS on MPEG audio id", 0xC0, {0x7F, 0xFE, 0x80, 0x01}, kFourCCDts, 3, u"DTS Audio"},
      {"MPEG audio header found further in", 0xC0, {0x00, 0x11, 0xFF, 0xFD, 0x90}, kFourCCMp2a, 3, u"MPEG-2 Audio"},
      {"not searched when scrambled", 0xC0, {0x00, 0x11, 0xFF, 0xFD, 0x90}, 0, 0, nullptr, 0x101, true, true},
      {"AVC delimiter after a zero", 0xE0, {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0}, kFourCCT264, 2, u"H.264 Video"},
      {"AVC IDR slice", 0xE0, {0x00, 0x00, 0x01, 0x65, 0x88}, kFourCCT264, 2, u"H.264 Video"},
      {"sequence header", 0xE0, {0x00, 0x00, 0x01, 0xB3, 0x16}, kFourCCMp2v, 2, u"MPEG-2 Video"},
      {"group of pictures", 0xEF, {0x00, 0x00, 0x01, 0xB8, 0x00}, kFourCCMp2v, 2, u"MPEG-2 Video"},
      {"non-zero first byte", 0xE0, {0x01, 0x00, 0x00, 0x01, 0xB3}, 0, 0, nullptr},
      {"pack header code", 0xE0, {0x00, 0x00, 0x01, 0xBA, 0x44}, 0, 0, nullptr},
      {"private 1 AC-3", 0xBD, {0x0B, 0x77, 0x00, 0x00}, kFourCCTac3, 3, u"AC3 Audio"},
      {"private 1 DTS", 0xBD, {0x7F, 0xFE, 0x80, 0x01}, kFourCCDts, 3, u"DTS Audio"},
      {"private 1 other", 0xBD, {0x00, 0x00, 0x01, 0x0F}, 0, 0, nullptr},
      {"extended AC-3", 0xFD, {0x0B, 0x77, 0x00, 0x00}, kFourCCTac3, 3, u"AC3 Audio"},
      {"VC-1 sequence header", 0xFD, {0x00, 0x00, 0x01, 0x0F, 0xCA}, kFourCCTvc1, 2, u"VC1 Video"},
      {"VC-1 entry point", 0xFD, {0x00, 0x00, 0x01, 0x0E, 0x00}, kFourCCTvc1, 2, u"VC1 Video"},
      {"VC-1 frame", 0xFD, {0x00, 0x00, 0x01, 0x0D, 0x00}, kFourCCTvc1, 2, u"VC1 Video"},
      {"VC-1 field", 0xFD, {0x00, 0x00, 0x01, 0x0C, 0x00}, 0, 0, nullptr},
      {"padding stream", 0xBE, {0xFF, 0xFD, 0x90, 0x00}, 0, 0, nullptr},
      {"reserved PID", 0xC0, {0xFF, 0xFD, 0x90, 0x00}, 0, 0, nullptr, 0x10},
      {"no time stamps", 0xC0, {0xFF, 0xFD, 0x90, 0x00}, 0, 0, nullptr, 0x101, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TsWriter w;
    PesFields f;
    f.streamId = c.streamId;
    if (c.timed) f.pts = 900000;
    w.Pes(c.pid, f, c.payload);
    Nulls(w, 150);
    if (c.timed) f.pts = 1800000;
    w.Pes(c.pid, f, c.payload);
    Bytes bytes = w.bytes();
    if (c.scrambled) {
      for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
        if (bytes[at + 1] & 0x40) bytes[at + 3] |= 0x80;
    }
    auto info = Probe(bytes);
    if (c.fourCC == 0) {
      EXPECT_FALSE(info);
      continue;
    }
    ASSERT_TRUE(info);
    ASSERT_EQ(info->programCount, 1);
    const ProgramInfo& p = info->programs[0];
    EXPECT_EQ(p.programNumber, 1u);
    EXPECT_EQ(p.pmtPid, 1u);
    const StreamInfo* s = c.mediaType == 2 ? p.videoStreams : p.audioStreams;
    ASSERT_EQ(c.mediaType == 2 ? p.videoStreamCount : p.audioStreamCount, 1);
    EXPECT_EQ(s->mediaType, c.mediaType);
    EXPECT_EQ(s->pid, c.pid);
    EXPECT_EQ(s->fourCC, c.fourCC);
    EXPECT_EQ(Text(s->codecName), c.name);
    EXPECT_EQ(Text(s->codecDescription), c.name);
    EXPECT_EQ(s->startTime, 100000000);
  }
}

TEST_F(ProgramAcquisitionTest, PacketsThatWouldMisleadLibdvbpsiAreNotPushed) {
  // PID 0 packets whose adaptation_field_length (200) or pointer_field (184)
  // point past the packet, before and between the real PAT's packets.
  Bytes badAdaptation(188, 0xFF);
  badAdaptation[0] = 0x47;
  badAdaptation[1] = 0x40;
  badAdaptation[2] = 0x00;
  badAdaptation[3] = 0x30;
  badAdaptation[4] = 0xC8;
  Bytes badPointer(188, 0xFF);
  badPointer[0] = 0x47;
  badPointer[1] = 0x40;
  badPointer[2] = 0x00;
  badPointer[3] = 0x10;
  badPointer[4] = 0xB8;
  TsWriter w;
  w.RawPacket(badAdaptation);
  w.RawPacket(badPointer);
  WritePsi(w, VideoAndAudio());
  TimedStreams(w, {{0x101, 0xE0}, {0x102, 0xC0}}, kAvc);
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  ASSERT_EQ(info->programCount, 1);
  EXPECT_EQ(info->programs[0].programNumber, 1u);
  EXPECT_EQ(info->programs[0].videoStreamCount, 1);
  EXPECT_EQ(info->programs[0].audioStreamCount, 1);
}

TEST_F(ProgramAcquisitionTest, PmtLoopGivesUpAfterAPatBudgetOfPacketsWithoutAPmtPacket) {
  // Program 1's PMT comes only after a long run of other packets. Up to the
  // PAT's budget of packets in a row without a PMT packet it is waited for
  // (and a repeat of another PMT starts the count again); one packet more
  // and the probe goes on as without it: the PES scan describes the video
  // in an invented program 1 on PMT PID 1.
  const int limit = budget::kScan.patPackets;
  struct Case {
    int gapBeforeRepeat;  // packets in a row before program 2's PMT repeats, 0: no repeat
    int gap;              // packets in a row before program 1's PMT
    uint32_t pmtPid;      // of the described program 1
  } cases[] = {
      {0, limit - 1, 0x100},
      {0, limit, 1},
      {limit - 1, limit - 1, 0x100},
  };
  for (const Case& c : cases) {
    TsWriter w;
    w.Pat({{1, 0x100}, {2, 0x200}});
    w.Pmt(0x200, 2, 0x201, {{0x06, 0x201, {}}});  // no video or audio: dropped
    TimedPes(w, 0x101, 0xE0, 900000, kAvc);
    auto fillTo = [&](size_t packets) {
      while (w.packetCount() < packets) w.Null();
    };
    size_t lastPmt = 1;  // the packet index of the last PMT packet so far
    if (c.gapBeforeRepeat > 0) {
      fillTo(lastPmt + 1 + size_t(c.gapBeforeRepeat));
      lastPmt = w.packetCount();
      w.Pmt(0x200, 2, 0x201, {{0x06, 0x201, {}}});
    }
    fillTo(lastPmt + 1 + size_t(c.gap));
    w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}});
    TimedPes(w, 0x101, 0xE0, 1800000, kAvc);
    auto info = Probe(w.bytes());
    ASSERT_TRUE(info);
    ASSERT_EQ(info->programCount, 1) << c.gap;
    EXPECT_EQ(info->programs[0].programNumber, 1u);
    EXPECT_EQ(info->programs[0].pmtPid, c.pmtPid) << c.gapBeforeRepeat << " " << c.gap;
    ASSERT_EQ(info->programs[0].videoStreamCount, 1);
    EXPECT_EQ(info->programs[0].videoStreams[0].pid, 0x101u);
  }
}

}  // namespace
}  // namespace ormex::test
