// SPDX-License-Identifier: LGPL-2.1-or-later
// Time stamps and durations: first and closing time stamps with their
// conversions, the end scan's backward steps and forward windows, estimated
// durations and start offsets.
#include <algorithm>
#include <cmath>
#include "probe/probe_context.h"
#include "probe/tests/probe_fixture.h"

namespace ormex::test {
namespace {

class TimingTest : public ProbeTest {};

const Bytes kVideo = {0, 0, 0, 1, 9, 0xF0};
const Bytes kAudio = {0xFF, 0xF1, 0x50, 0x80};

TEST_F(TimingTest, DurationsAndStartTimesFromFirstAndClosingTimestamps) {
  struct Case {
    const char* what;
    uint64_t videoFirst, videoLast, audioFirst, audioLast;
    double videoDuration, audioDuration;
    int32_t frameCount;
    int64_t videoStart, audioStart, videoOffset, audioOffset;
  } const cases[] = {
      {"60 s", 900000, 6300000, 900000, 6300000, 60.0, 60.0, 1500, 100000000, 100000000, 0, 0},
      {"32-bit wrap", 4294000000u, 1000000, 900000, 6300000, 1967296 / 90000.0, 60.0,
       int32_t(1967296 / 90000.0 * 25.0 + 0.5), 477111111111, 100000000, 477011111111, 0},
      {"33rd bit dropped", (uint64_t(1) << 32) + 900000, 6300000, 900000, 6300000, 60.0, 60.0, 1500, 100000000,
       100000000, 0, 0},
      {"audio half a second later", 900000, 6300000, 945000, 6300000, 60.0, 59.5, 1500, 100000000, 105000000, 0,
       5000000},
      {"start times truncate", 5, 900005, 0, 900000, 10.0, 10.0, 250, 555, 0, 555, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TsWriter w;
    WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
    TimedPes(w, 0x101, 0xE0, c.videoFirst, kVideo);
    TimedPes(w, 0x102, 0xC0, c.audioFirst, kAudio);
    Nulls(w, 150);
    TimedPes(w, 0x101, 0xE0, c.videoLast, kVideo);
    TimedPes(w, 0x102, 0xC0, c.audioLast, kAudio);
    Nulls(w, 3);
    auto info = Probe(w.bytes());
    ASSERT_TRUE(info);
    const ProgramInfo& p = info->programs[0];
    const StreamInfo& v = p.videoStreams[0];
    const StreamInfo& a = p.audioStreams[0];
    EXPECT_DOUBLE_EQ(v.duration, c.videoDuration);
    EXPECT_EQ(v.frameCount, c.frameCount);
    EXPECT_DOUBLE_EQ(a.duration, c.audioDuration);
    EXPECT_DOUBLE_EQ(a.audioDuration, c.audioDuration);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_EQ(a.flags, 0u);
    EXPECT_EQ(v.startTime, c.videoStart);
    EXPECT_EQ(a.startTime, c.audioStart);
    EXPECT_EQ(v.startOffset, c.videoOffset);
    EXPECT_EQ(a.startOffset, c.audioOffset);
    EXPECT_DOUBLE_EQ(p.duration, std::max(c.videoDuration, c.audioDuration));
    EXPECT_DOUBLE_EQ(info->duration, p.duration);
    EXPECT_EQ(p.firstAudioPid, 0x102u);
    EXPECT_TRUE(printed.find("forward") == std::string::npos);
  }
}

TEST_F(TimingTest, WrapAroundDurationIsAboutTwentyOneSeconds) {
  EXPECT_NEAR(1967296 / 90000.0, 21.8588, 1e-4);
}

TEST_F(TimingTest, StreamWithoutTimestampIsDroppedAndASinglePesWithinReachLeavesNothing) {
  // 0x103 never carries a time stamp; 0x104 has one PES, which the end scan
  // meets again (duration 0.0): both go, 0x101 stays.
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x103, {}}, {0x0F, 0x104, {}}});
  PesFields untimed;
  untimed.streamId = 0xC0;
  w.Pes(0x103, untimed, kAudio);
  TimedPes(w, 0x101, 0xE0, 900000, kVideo);
  TimedPes(w, 0x104, 0xC0, 900000, kAudio);
  Nulls(w, 150);
  w.Pes(0x103, untimed, kAudio);
  TimedPes(w, 0x101, 0xE0, 1800000, kVideo);
  auto info = Probe(w.bytes());
  ASSERT_TRUE(info);
  ASSERT_EQ(info->programCount, 1);
  EXPECT_EQ(info->programs[0].videoStreamCount, 1);
  EXPECT_EQ(info->programs[0].audioStreamCount, 0);
  EXPECT_EQ(info->programs[0].firstAudioPid, 0u);
}

// The end scan stops at the video's closing stamp, ten packets from the end:
// the audio stream, which never has a time stamp, waits for nothing.
TEST_F(TimingTest, AStreamWithoutTimestampsDoesNotKeepTheEndScanRunning) {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x103, {}}});
  TimedPes(w, 0x101, 0xE0, 900000, kVideo);
  Nulls(w, 20000);
  TimedPes(w, 0x101, 0xE0, 6300000, kVideo);
  Nulls(w, 9);
  MemoryIo io(w.bytes());
  auto info = Probe(io);
  ASSERT_TRUE(info);
  EXPECT_DOUBLE_EQ(info->programs[0].videoStreams[0].duration, 60.0);
  EXPECT_EQ(info->programs[0].audioStreamCount, 0);
  // Three forward scans read the whole file (the audio never settles and
  // never has a first time stamp), the PSI phases a few packets, the end
  // scan 11: not 10000 backward steps.
  const int64_t packets = int64_t(w.packetCount());
  EXPECT_LT(int64_t(io.count(IoCall::Read)), 3 * (packets + 1) + 100);
}

TEST_F(TimingTest, FirstTimestampZeroIsHeldAsMinusOne) {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}});
  TimedPes(w, 0x101, 0xE0, 0, kVideo);
  Nulls(w, 150);
  MemoryIo io(w.bytes());
  MediaFileInfo* info = MFICreate();
  ProgramInfo* p = MFIAddProgram(info, 1, 0x100);
  StreamInfo* s = MFIAddStream(p, 2, 0x101, kFourCCT264);
  s->startTime = -1;
  Bytes buffer(kProbeBufferSize);
  ProbeServices services = Services();
  ProbeContext c{};
  c.io = io.io();
  c.services = &services;
  c.info = info;
  c.buffer = buffer.data();
  c.stride = 188;
  FindFirstTimestamps(c);
  EXPECT_EQ(info->programs[0].videoStreams[0].duration, -1.0);
  EXPECT_EQ(info->programs[0].videoStreams[0].startTime, 0);
  info = DropStreamsWithoutTimestamps(info);
  ASSERT_EQ(info->programCount, 1);
  EXPECT_EQ(info->programs[0].videoStreamCount, 1);
  MFIRelease(info);
}

TEST_F(TimingTest, LastPacketPositionOffTheGridIsRepaired) {
  // 50 bytes slipped in before the last 40 packets shift them off the grid
  // that starts at byte 0; the scan starts from the last packet of the
  // highest in-sync 2048-byte block instead, a few packets before the end.
  TsWriter head;
  WritePsi(head, {{0x1B, 0x101, {}}});
  TimedPes(head, 0x101, 0xE0, 900000, kVideo);
  Nulls(head, 150);
  TsWriter tail;
  tail.Junk(50, 0x00);
  Nulls(tail, 10);
  TimedPes(tail, 0x101, 0xE0, 6300000, kVideo);
  Nulls(tail, 29);
  Bytes bytes = head.bytes();
  bytes.insert(bytes.end(), tail.bytes().begin(), tail.bytes().end());
  auto info = Probe(bytes);
  ASSERT_TRUE(info);
  EXPECT_DOUBLE_EQ(info->programs[0].videoStreams[0].duration, 60.0);
  EXPECT_EQ(info->programs[0].videoStreams[0].flags, 0u);
}

TEST_F(TimingTest, LostSyncInTheEndScanIsLoggedOnceAndRepaired) {
  // Packet L-3 has lost its sync byte; the closing PES is at L-10.
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}});
  TimedPes(w, 0x101, 0xE0, 900000, kVideo);
  Nulls(w, 150);
  TimedPes(w, 0x101, 0xE0, 6300000, kVideo);
  Nulls(w, 9);
  Bytes bytes = w.bytes();
  ASSERT_GT(bytes.size(), size_t(3 * 188));
  bytes[bytes.size() - 3 * 188] = 0x00;
  MemoryIo io(bytes);
  MediaFileInfo* info = MFICreate();
  StreamInfo* s = MFIAddStream(MFIAddProgram(info, 1, 0x100), 2, 0x101, kFourCCT264);
  s->duration = -900001.0;  // first time stamp 900000
  s->frameRate = 25.0;
  Bytes buffer(kProbeBufferSize);
  ProbeServices services = Services();
  ProbeContext c{};
  c.io = io.io();
  c.services = &services;
  c.info = info;
  c.buffer = buffer.data();
  c.stride = 188;
  c.fileSize = int64_t(bytes.size());
  FindLastTimestamps(c);
  EXPECT_DOUBLE_EQ(s->duration, 60.0);
  EXPECT_EQ(s->frameCount, 1500);
  ASSERT_EQ(record.logs.size(), 1u);
  EXPECT_EQ(record.logs[0], Text(u"[Ormex] Error Block '0x47 != buf[0]'"));
  MFIRelease(info);
}

TEST_F(TimingTest, EndScanSearchesOnceFromEachPositionWhenItsWalkComesRound) {
  // 300 bytes of junk before the first packet; the stream never closes, so
  // the walk back reaches the junk. The step before the first packet lands
  // in it; the search from there cannot seek before byte 0 and reads the
  // packets after the junk, which puts the walk five packets up again, and
  // round it goes for the rest of its steps, meeting the junk every sixth.
  // The search is made once: each later time round its result is taken
  // again (one seek to where it left the file instead of its blocks).
  TsWriter w;
  w.Junk(300, 0x11);
  WritePsi(w, {{0x1B, 0x101, {}}});
  TimedPes(w, 0x101, 0xE0, 900000, kVideo);
  Nulls(w, 40);
  const Bytes bytes = w.bytes();
  MemoryIo io(bytes);
  MediaFileInfo* info = MFICreate();
  StreamInfo* s = MFIAddStream(MFIAddProgram(info, 1, 0x100), 2, 0x101, kFourCCT264);
  s->duration = -900001.0;
  s->frameRate = 25.0;
  // A stream with a first time stamp and no packet left in the file keeps
  // the walk going for all its steps.
  StreamInfo* gone = MFIAddStream(MFIAddProgram(info, 2, 0x200), 3, 0x102, kFourCCMp2a);
  gone->duration = -900001.0;
  Bytes buffer(kProbeBufferSize);
  ProbeServices services = Services();
  ProbeContext c{};
  c.io = io.io();
  c.services = &services;
  c.info = info;
  c.buffer = buffer.data();
  c.stride = 188;
  c.startOffset = 300;
  c.fileSize = int64_t(bytes.size());
  FindLastTimestamps(c);
  EXPECT_DOUBLE_EQ(s->duration, 0.0);  // its one PES met again
  // The walk is the one of a search made every time: a lost sync byte
  // logged each time round.
  EXPECT_EQ(record.logs.size(), 1660u);
  const size_t blocks = size_t(std::count_if(io.calls().begin(), io.calls().end(), [](const IoCall& call) {
    return call.kind == IoCall::Read && call.arg1 == 1024;
  }));
  EXPECT_LE(blocks, 2u);
  MFIRelease(info);
}

// 101000 packets (19 MB). Program 1: video 0x101, audio 0x102 and 0x103,
// all starting at 10 s. Packet L is the last:
//   L - 5000   video closes at 70 s (inside the backward steps)
//   L - 15000  0x103 at 40 s, its last; before it one PES every 1000
//              packets, its stamps rising evenly
// 0x102 has its first time stamp only. With pid0Cut, 150 packets of PID 0
// precede 0x103's last PES.
Bytes LongFile(bool pid0Cut) {
  constexpr size_t kPackets = 101000, kLast = kPackets - 1;
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}, {0x0F, 0x103, {}}});
  TimedPes(w, 0x101, 0xE0, 900000, kVideo);
  TimedPes(w, 0x102, 0xC0, 900000, kAudio);
  TimedPes(w, 0x103, 0xC0, 900000, kAudio);
  auto fillTo = [&](size_t index) {
    while (w.packetCount() < index) w.Null();
  };
  constexpr size_t kEarlyEnd = kLast - 15000;
  for (size_t i = 1000; i < kEarlyEnd - 1000; i += 1000) {
    fillTo(i);
    TimedPes(w, 0x103, 0xC0, 900000 + i * 30 * 90000 / kEarlyEnd, kAudio);
  }
  fillTo(kLast - 19999);
  if (pid0Cut)
    for (int i = 0; i < 150; ++i) w.Packet(0, false, Bytes(184, 0xFF));
  fillTo(kEarlyEnd);
  TimedPes(w, 0x103, 0xC0, 900000 + 30 * 90000, kAudio);
  fillTo(kLast - 5000);
  TimedPes(w, 0x101, 0xE0, 900000 + 60 * 90000, kVideo);
  fillTo(kPackets);
  return w.bytes();
}

// A stream that ends before the backward steps is measured to its own last
// time stamp; one with nothing after its first is no stream and is dropped.
// No forward windows are read, so nothing is printed.
TEST_F(TimingTest, StreamsThatEndEarlyHaveTheirOwnLengthAndAPhantomIsDropped) {
  for (bool pid0Cut : {false, true}) {
    SCOPED_TRACE(pid0Cut);
    auto info = Probe(LongFile(pid0Cut));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->programCount, 1);
    const ProgramInfo& p = info->programs[0];
    ASSERT_EQ(p.videoStreamCount, 1);
    ASSERT_EQ(p.audioStreamCount, 1);
    const StreamInfo& v = p.videoStreams[0];
    const StreamInfo& early = p.audioStreams[0];
    EXPECT_DOUBLE_EQ(v.duration, 60.0);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_EQ(early.pid, 0x103u);
    EXPECT_DOUBLE_EQ(early.duration, 30.0);
    EXPECT_DOUBLE_EQ(early.audioDuration, 30.0);
    EXPECT_EQ(early.flags, 0u);
    EXPECT_EQ(p.firstAudioPid, 0x103u);
    EXPECT_DOUBLE_EQ(p.duration, 60.0);
    EXPECT_EQ(printed.find("forward"), std::string::npos);
  }
}

// The bisection's cost: a few scans per stream that ends early, not the
// forward windows' 90000 packets.
TEST_F(TimingTest, ClosingAStreamThatEndsEarlyReadsLittle) {
  MemoryIo io(LongFile(false));
  ASSERT_TRUE(Probe(io));
  // The PES scan's 32769 packets, the other forward scans (a few packets
  // each), 10000 backward steps, then for each of the two streams at most
  // ceil(log2(91000 / 5000)) + 1 scans of up to 5000 packets.
  EXPECT_LT(io.count(IoCall::Read), 32769 + 10000 + 2 * 6 * 5000 + 1000);
}

class DeriveTimesTest : public testing::Test {
 protected:
  void TearDown() override { MFIRelease(info); }
  StreamInfo* Add(ProgramInfo* p, uint32_t type, uint32_t pid, double duration, int64_t start, double rate = 0) {
    StreamInfo* s = MFIAddStream(p, type, pid, 0);
    s->duration = duration;
    s->startTime = start;
    s->frameRate = rate;
    return s;
  }
  MediaFileInfo* info = MFICreate();
};

TEST_F(DeriveTimesTest, EstimatesFollowTheFileDurationAndDoNotFeedProgramDurations) {
  ProgramInfo* p1 = MFIAddProgram(info, 1, 0x100);
  Add(p1, 2, 0x101, 10.0, 100000000, 25.0);
  Add(p1, 3, 0x102, -900001.0, 100000000);
  ProgramInfo* p2 = MFIAddProgram(info, 2, 0x200);
  Add(p2, 2, 0x201, -900001.0, 200000000, 25.0);
  p1 = &info->programs[0];
  Add(p2, 2, 0x202, -1.0, 205000000, 29.97);
  DeriveTimes(info);
  EXPECT_DOUBLE_EQ(info->duration, 10.0);
  const ProgramInfo& a = info->programs[0];
  const ProgramInfo& b = info->programs[1];
  EXPECT_DOUBLE_EQ(a.duration, 10.0);
  EXPECT_EQ(a.firstAudioPid, 0x102u);
  EXPECT_EQ(a.videoStreams[0].flags, 0u);
  EXPECT_EQ(a.audioStreams[0].flags, 3u);
  EXPECT_DOUBLE_EQ(a.audioStreams[0].duration, 10.0);
  EXPECT_DOUBLE_EQ(a.audioStreams[0].audioDuration, 10.0);
  // Program 2 has only estimates: its own duration stays 0.0.
  EXPECT_DOUBLE_EQ(b.duration, 0.0);
  EXPECT_EQ(b.firstAudioPid, 0u);
  EXPECT_EQ(b.videoStreams[0].flags, 3u);
  EXPECT_DOUBLE_EQ(b.videoStreams[0].duration, 10.0);
  EXPECT_EQ(b.videoStreams[0].frameCount, 250);  // 250.5 truncated
  EXPECT_EQ(b.videoStreams[1].frameCount, 300);  // 299.7 + 0.5
  EXPECT_EQ(b.videoStreams[0].startOffset, 0);
  EXPECT_EQ(b.videoStreams[1].startOffset, 5000000);
}

}  // namespace
}  // namespace ormex::test
