// SPDX-License-Identifier: LGPL-2.1-or-later
// Open, buffer size and close through the probe, the way a host drives a
// demuxer, with the host-call record of each step.
#include "demux/tests/demux_fixture.h"

namespace ormex::test {
namespace {

// PAT/PMT, then 40 steps of one H.264 and one MPEG audio PES at 25 per
// second, so the probe finds first and last time stamps of both.
Bytes AvFile(int unit, size_t junk = 0) {
  TsWriter w(unit);
  w.Junk(junk, 0x00);
  WritePsi(w, {{0x1B, kVideoPid, {}}, {0x04, kAudioPid, {}}});
  for (int k = 0; k < 40; ++k) {
    const uint64_t t = 90000 + 3600 * uint64_t(k);
    w.Pes(kVideoPid, Stamped(0xE0, t + 3600, t), Bytes(300, 0x10));
    w.Pes(kAudioPid, Stamped(0xC0, t), Bytes(100, 0x20));
  }
  return w.bytes();
}

TEST(Lifecycle, OpenLeavesReadModeOneAtTheFirstPacket) {
  struct Case {
    int unit;
    size_t junk;
    int32_t startOffset;
    int32_t bufferSize;
  };
  for (const Case& c : {Case{188, 0, 0, 376}, Case{192, 0, 4, 384}, Case{204, 0, 0, 408}, Case{188, 100, 100, 376}}) {
    SCOPED_TRACE(testing::Message() << c.unit << " junk " << c.junk);
    OpenedDemuxer o(AvFile(c.unit, c.junk));
    ASSERT_NE(o.d, nullptr);
    EXPECT_EQ(o.d->packetSize, c.unit);
    EXPECT_EQ(o.d->startOffset, c.startOffset);
    EXPECT_EQ(o.d->GetBufferSize(), c.bufferSize);
    EXPECT_EQ(o.d->packetIndex, 0);
    EXPECT_EQ(o.d->seekEnabled, 1);
    EXPECT_EQ(o.mem.readMode(), 1);
    EXPECT_EQ(o.mem.position(), c.startOffset);

    const std::vector<IoCall>& calls = o.mem.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().kind, IoCall::SetReadMode);
    EXPECT_EQ(calls.front().arg1, 0);
    const IoCall& mode = calls[calls.size() - 2];
    EXPECT_EQ(mode.kind, IoCall::SetReadMode);
    EXPECT_EQ(mode.arg1, 1);
    const IoCall& seek = calls.back();
    EXPECT_EQ(seek.kind, IoCall::Seek);
    EXPECT_EQ(seek.arg1, c.startOffset);
    EXPECT_EQ(seek.arg2, 0);

    // 2 PSI packets and 40 x (2 video + 1 audio) packets.
    const std::vector<Delivered> all = ReadAll(o);
    EXPECT_EQ(all.size(), 122u);
    for (const Delivered& p : all) EXPECT_EQ(p.dataEnd, 188);
    EXPECT_EQ(all[2].pid, kVideoPid);
    EXPECT_EQ(all[2].dts, Ticks(90000));
    EXPECT_EQ(all.back().pid, kAudioPid);
    EXPECT_EQ(all.back().pts, Ticks(90000 + 39 * 3600));
  }
}

TEST(Lifecycle, SinglePidReadAfterOpen) {
  OpenedDemuxer o(AvFile(188));
  ASSERT_NE(o.d, nullptr);
  const std::vector<Delivered> audio = ReadAll(o, 1, kAudioPid);
  ASSERT_EQ(audio.size(), 40u);
  for (size_t k = 0; k < audio.size(); ++k) {
    EXPECT_EQ(audio[k].mediaType, ORMEX_MEDIA_AUDIO);
    EXPECT_EQ(audio[k].dts, Ticks(90000 + 3600 * k));
  }
}

TEST(Lifecycle, TimeSeekOnAProbedFileLandsInItsWindow) {
  OpenedDemuxer o(AvFile(188));
  ASSERT_NE(o.d, nullptr);
  ASSERT_GT(o.d->fileInfo->duration, 1.0);
  const int64_t first = Ticks(90000);
  const int64_t result = o.d->Seek(8000000, 0, kAudioPid);
  EXPECT_LE(result, first + 8000000);
  EXPECT_GE(result, first + 8000000 - 5000000);
  EXPECT_EQ(o.mem.readMode(), 1);
  ASSERT_EQ(o.Read(1, kAudioPid), 1);
  EXPECT_EQ(o.record.dts, result);
}

TEST(Lifecycle, CloseCallsNoHostFunction) {
  OpenedDemuxer o(AvFile(188));
  ASSERT_NE(o.d, nullptr);
  ASSERT_EQ(o.Read(), 1);
  o.mem.clearCalls();
  const int64_t position = o.mem.position();
  o.d.reset();
  EXPECT_TRUE(o.mem.calls().empty());
  EXPECT_EQ(o.mem.readMode(), 1);
  EXPECT_EQ(o.mem.position(), position);
}

TEST(Lifecycle, FailedOpenReturnsNullWithReadModeZero) {
  Bytes garbage(50000, 0x00);
  for (size_t i = 0; i < garbage.size(); i += 7) garbage[i] = uint8_t(i);
  OpenedDemuxer o(garbage);
  EXPECT_EQ(o.d, nullptr);
  EXPECT_EQ(o.mem.readMode(), 0);
}

TEST(Lifecycle, OpenRefusesAZeroHandleOrNoSeekBeforeAnyCall) {
  MemoryIo mem(AvFile(188));
  HostIo noHandle = mem.io();
  noHandle.handle = nullptr;
  EXPECT_EQ(Demuxer::Create(noHandle), nullptr);
  HostIo noSeek = mem.io();
  noSeek.seek = nullptr;
  EXPECT_EQ(Demuxer::Create(noSeek), nullptr);
  EXPECT_TRUE(mem.calls().empty());
}

// The audio stream's only time stamps are at the start, behind them a long
// run of PAT packets, then the video's closing stamp. The video's duration is
// measured, so the file keeps seeking: index seeks and the video's time seeks
// work. Should the audio be described with an estimated duration, a time
// seek on it alone is refused, without a host call.
TEST(Lifecycle, AnEstimatedStreamLeavesSeekingOn) {
  TsWriter w(188);
  WritePsi(w, {{0x1B, kVideoPid, {}}, {0x04, kAudioPid, {}}});
  w.Pes(kAudioPid, Stamped(0xC0, 90000), Bytes(100, 0x20));
  w.Pes(kVideoPid, Stamped(0xE0, 90000), Bytes(100, 0x10));
  const Bytes pat = MakePatSection({{1, 0x100}});
  for (int i = 0; i < 12000; ++i) w.Psi(0x0000, pat);
  w.Pes(kVideoPid, Stamped(0xE0, 90000 + 90000 * 40), Bytes(100, 0x10));
  OpenedDemuxer o(w.bytes());
  ASSERT_NE(o.d, nullptr);
  const StreamInfo* audio = FindStreamByPid(o.d->fileInfo, kAudioPid);
  const StreamInfo* video = FindStreamByPid(o.d->fileInfo, kVideoPid);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(video->flags, 0u);
  EXPECT_EQ(o.d->seekEnabled, 1);
  ASSERT_EQ(o.Read(1, kVideoPid), 1);
  EXPECT_EQ(o.record.dts, Ticks(90000));
  if (audio && (audio->flags & ORMEX_STREAM_DURATION_ESTIMATED)) {
    o.mem.clearCalls();
    EXPECT_EQ(o.d->Seek(0, 1, kAudioPid), -1);
    EXPECT_TRUE(o.mem.calls().empty());
  }
  EXPECT_EQ(o.d->Seek(0, 1, kVideoPid), Ticks(90000));
  ASSERT_EQ(o.Read(1, kVideoPid), 1);
  EXPECT_EQ(o.record.dts, Ticks(90000));
  EXPECT_EQ(o.d->Seek(1, 4, 0), 1);
  EXPECT_EQ(o.mem.position(), 188);
  EXPECT_EQ(o.mem.readMode(), 1);
}

// The file ends in 4 KiB without a sync byte, so the probe's end scan finds
// no packet to start from and every duration stays an estimate (flags 3).
// Such a file opens and delivers, refuses every time seek without a host
// call, and still seeks by index.
TEST(Lifecycle, EveryDurationAnEstimateTurnsTimeSeeksOff) {
  TsWriter w(188);
  WritePsi(w, {{0x1B, kVideoPid, {}}, {0x04, kAudioPid, {}}});
  w.Pes(kAudioPid, Stamped(0xC0, 90000), Bytes(100, 0x20));
  w.Pes(kVideoPid, Stamped(0xE0, 90000), Bytes(100, 0x10));
  const Bytes pat = MakePatSection({{1, 0x100}});
  for (int i = 0; i < 12000; ++i) w.Psi(0x0000, pat);
  w.Pes(kVideoPid, Stamped(0xE0, 90000 + 90000 * 40), Bytes(100, 0x10));
  w.Junk(4096, 0x00);
  OpenedDemuxer o(w.bytes());
  ASSERT_NE(o.d, nullptr);
  for (uint16_t pid : {kAudioPid, kVideoPid}) {
    const StreamInfo* s = FindStreamByPid(o.d->fileInfo, pid);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->flags, 3u) << "the probe closed a duration; the scenario needs another layout";
  }
  EXPECT_EQ(o.d->seekEnabled, 0);
  ASSERT_EQ(o.Read(1, kAudioPid), 1);
  EXPECT_EQ(o.record.dts, Ticks(90000));
  o.mem.clearCalls();
  for (int32_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(o.d->Seek(0, mode, kAudioPid), -1);
  }
  EXPECT_TRUE(o.mem.calls().empty());
  EXPECT_EQ(o.d->GetExtraData(kVideoPid), nullptr);
  EXPECT_EQ(o.d->Seek(0, 4, 0), 0);
  ASSERT_EQ(o.Read(1, kAudioPid), 1);
  EXPECT_EQ(o.record.dts, Ticks(90000));
  EXPECT_EQ(o.mem.readMode(), 1);
}

}  // namespace
}  // namespace ormex::test
