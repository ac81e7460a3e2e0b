// Time stamp continuity over files whose clock jumps: the reference stream
// (the program's first audio stream) continues by its last step, the other
// streams of the program take the offset measured on it.
#include "demux/tests/demux_fixture.h"

namespace ormex::test {
namespace {

const std::vector<StreamSpec> kAvStreams = {
    {ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264},
    {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac},
};

constexpr uint64_t kStep = 3600;       // 0.04 s in ticks
constexpr uint64_t kVideoLag = 900;    // video dts 10 ms after the audio's
constexpr uint64_t kPtsAhead = 3600;   // video pts 40 ms after its dts

// Audio time stamp k, in ticks, for a clock that runs from `from` up to step
// jump - 1 and restarts at `to` with step jump.
uint64_t AudioTicks(int k, int jump, uint64_t from, uint64_t to) {
  return k < jump ? from - kStep * uint64_t(jump - 1 - k) : to + kStep * uint64_t(k - jump);
}

// Per step k an audio PES and a video PES, each one packet, in the order
// given; PAT/PMT first.
Bytes JumpFile(int steps, int jump, uint64_t from, uint64_t to, bool audioFirst) {
  TsWriter w(188);
  WritePsi(w, {{0x1B, kVideoPid, {}}, {0x0F, kAudioPid, {}}});
  for (int k = 0; k < steps; ++k) {
    const uint64_t a = AudioTicks(k, jump, from, to);
    auto audio = [&] { w.Pes(kAudioPid, Stamped(0xC0, a), Bytes(100, 0xA0)); };
    auto video = [&] { w.Pes(kVideoPid, Stamped(0xE0, a + kVideoLag + kPtsAhead, a + kVideoLag), Bytes(100, 0xB0)); };
    if (audioFirst) {
      audio();
      video();
    } else {
      video();
      audio();
    }
  }
  return w.bytes();
}

struct JumpCase {
  const char* name;
  uint64_t from;  // ticks of the last audio stamp before the jump
  uint64_t to;    // ticks of the first one after it
  bool audioFirst;
};

// Every stream comes out on one timeline that runs on by the audio's step:
// the audio's first stamp after the jump lands 0.04 s after its last one
// before it (100 s -> 100.04 s), and the video keeps its 10 ms lag and pts.
TEST(Continuity, JumpsAreMappedOntoTheOldTimeline) {
  const int kSteps = 60, kJump = 30;
  for (const JumpCase& c : {JumpCase{"100 s to 3600 s", 9000000, 324000000, true},
                            JumpCase{"100 s to 3600 s, video first", 9000000, 324000000, false},
                            JumpCase{"3600 s back to 100 s", 324000000, 9000000, true},
                            JumpCase{"3600 s back to 100 s, video first", 324000000, 9000000, false}}) {
    SCOPED_TRACE(c.name);
    HandDemuxer h(JumpFile(kSteps, kJump, c.from, c.to, c.audioFirst), 188, 0, kAvStreams);
    std::vector<Delivered> audio, video;
    for (const Delivered& p : ReadAll(h)) {
      if (p.pid == kAudioPid) audio.push_back(p);
      if (p.pid == kVideoPid) video.push_back(p);
    }
    ASSERT_EQ(audio.size(), size_t(kSteps));
    ASSERT_EQ(video.size(), size_t(kSteps));
    for (int k = 0; k < kSteps; ++k) {
      SCOPED_TRACE(k);
      const int64_t a = Ticks(c.from) + 400000 * (k - (kJump - 1));
      EXPECT_EQ(audio[size_t(k)].dts, a);
      EXPECT_EQ(audio[size_t(k)].pts, a);
      EXPECT_EQ(video[size_t(k)].dts, a + Ticks(kVideoLag));
      EXPECT_EQ(video[size_t(k)].pts, a + Ticks(kVideoLag + kPtsAhead));
    }
    if (c.from == 9000000) {
      EXPECT_EQ(audio[kJump].dts, 1000400000);  // 100.04 s
    }
    EXPECT_EQ(h.mem.readMode(), 1);
    EXPECT_EQ(h.d.continuity.at(kAudioPid).offset, h.d.continuity.at(kVideoPid).offset);
  }
}

// The measurement on the reference stream reads around the jump and puts the
// file and the read mode back: the next read continues with the next packet.
TEST(Continuity, MeasuringAJumpRestoresPositionAndReadMode) {
  HandDemuxer h(JumpFile(20, 10, 9000000, 324000000, true), 188, 0, kAvStreams);
  // PAT, PMT, then steps 0..9 (20 packets), then audio 10 (raw jump on the reference).
  for (int i = 0; i < 23; ++i) ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.pid, kAudioPid);
  h.mem.clearCalls();
  ASSERT_EQ(h.Read(), 1);  // video 10: measured on the audio
  EXPECT_EQ(h.record.pid, kVideoPid);
  const int64_t after = h.mem.position();
  EXPECT_EQ(after, 24 * 188);
  EXPECT_GT(h.mem.count(IoCall::Read), 1u);
  const IoCall& first = h.mem.calls()[1];
  EXPECT_EQ(first.kind, IoCall::Tell);
  bool sawModeZero = false;
  for (const IoCall& call : h.mem.calls())
    if (call.kind == IoCall::SetReadMode && call.arg1 == 0) sawModeZero = true;
  EXPECT_TRUE(sawModeZero);
  EXPECT_EQ(h.mem.readMode(), 1);
  EXPECT_EQ(h.d.packetIndex, 24);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.pid, kAudioPid);
  EXPECT_EQ(h.record.dts, Ticks(9000000) + 2 * 400000);
}

// A second jump on the same PID keeps the delivered timeline running: the
// offset measured on the raw stamps around it adds to the one in force
// (100 s -> 3600 s -> 7200 s comes out as 100.04, 100.08, 100.12 s ...).
TEST(Continuity, SecondJumpKeepsTheTimelineRunning) {
  TsWriter w(188);
  const uint64_t stamps[] = {8996400, 9000000, 324000000, 324003600, 648000000, 648003600};
  for (uint64_t t : stamps) w.Pes(kAudioPid, Stamped(0xC0, t), Bytes(100, 0xA0));
  HandDemuxer h(w.bytes(), 188, 0, kAvStreams);
  const std::vector<Delivered> got = ReadAll(h);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[2].dts, 1000400000);
  EXPECT_EQ(got[3].dts, 1000800000);
  EXPECT_EQ(got[4].dts, 1001200000);
  EXPECT_EQ(got[5].dts, 1001600000);
  EXPECT_EQ(got[5].pts, got[5].dts);
}

// The bound is 2.9 s either way; on the reference stream the new offset is
// the last step (here 0) minus the jump, with no file access.
TEST(Continuity, JumpBoundIsStrictlyMoreThan29Tenths) {
  struct Case {
    int64_t delta;
    bool jump;
  };
  for (const Case& c : {Case{29000000, false}, Case{29000001, true}, Case{-29000000, false}, Case{-29000001, true},
                        Case{0, false}}) {
    SCOPED_TRACE(c.delta);
    HandDemuxer h(Bytes{}, 188, 0, kAvStreams);
    PacketRecord r{};
    r.pid = kAudioPid;
    r.pts = r.dts = 1000000000;
    h.d.ApplyContinuity(&r);
    EXPECT_EQ(r.dts, 1000000000);
    r.pts = 1000000000 + c.delta + 5;
    r.dts = 1000000000 + c.delta;
    h.d.ApplyContinuity(&r);
    const int64_t offset = c.jump ? -c.delta : 0;
    EXPECT_EQ(r.dts, 1000000000 + c.delta + offset);
    EXPECT_EQ(r.pts, 1000000000 + c.delta + 5 + offset);
    const PidContinuity& e = h.d.continuity.at(kAudioPid);
    EXPECT_EQ(e.lastDelta, c.delta);
    EXPECT_EQ(e.lastDts, 1000000000 + c.delta);
    EXPECT_EQ(e.offset, offset);
    EXPECT_TRUE(h.mem.calls().empty());
  }
}

TEST(Continuity, SeekStartsEveryPidAfresh) {
  HandDemuxer h(JumpFile(20, 10, 9000000, 324000000, true), 188, 0, kAvStreams);
  for (int i = 0; i < 26; ++i) ASSERT_EQ(h.Read(), 1);
  ASSERT_NE(h.d.continuity.at(kAudioPid).offset, 0);
  EXPECT_EQ(h.d.Seek(2 + 2 * 12, 4, 0), 26);
  EXPECT_TRUE(h.d.continuity.empty());
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.pid, kAudioPid);
  EXPECT_EQ(h.record.dts, Ticks(324000000 + 2 * kStep));  // raw again
  EXPECT_EQ(h.d.continuity.at(kAudioPid).offset, 0);
}

TEST(Continuity, TimestampsAreCloseOnTheirLow32Bits) {
  struct Case {
    int64_t x, y;
    bool close;
  };
  const int64_t wrap = int64_t(1) << 32;
  for (const Case& c : {Case{0, 20000000, true}, Case{0, 20000001, false}, Case{20000001, 0, false},
                        Case{wrap + 5, 5, true}, Case{wrap - 10, 10, true}, Case{3 * wrap + 100, 2 * wrap, true},
                        Case{0, wrap / 2, false}, Case{-1, 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
    EXPECT_EQ(TimestampsClose(c.x, c.y), c.close);
  }
}

}  // namespace
}  // namespace ormex::test
