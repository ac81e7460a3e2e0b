// SPDX-License-Identifier: LGPL-2.1-or-later
// Time stamp continuity over files whose clock jumps: the reference stream
// (the program's first audio stream) continues by its last step, the other
// streams of the program take the offset measured on it.
#include <tuple>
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

// Per step k one audio PES stamped audio[k] and, when video is given, a video
// PES with dts video[k] and pts 40 ms later; PAT/PMT first.
Bytes StampFile(const std::vector<uint64_t>& audio, const std::vector<uint64_t>& video = {}) {
  TsWriter w(188);
  WritePsi(w, {{0x1B, kVideoPid, {}}, {0x0F, kAudioPid, {}}});
  for (size_t k = 0; k < audio.size(); ++k) {
    w.Pes(kAudioPid, Stamped(0xC0, audio[k]), Bytes(100, 0xA0));
    if (!video.empty()) w.Pes(kVideoPid, Stamped(0xE0, video[k] + kPtsAhead, video[k]), Bytes(100, 0xB0));
  }
  return w.bytes();
}

// 100 s + 0.04 s per step, in ticks, with the given stamps moved by `by`
// ticks from step `from` on (up to step `to`, exclusive).
std::vector<uint64_t> Clock(int steps, uint64_t start, std::vector<std::tuple<int, int, int64_t>> moves = {}) {
  std::vector<uint64_t> out;
  for (int k = 0; k < steps; ++k) {
    int64_t t = int64_t(start + kStep * uint64_t(k));
    for (const auto& [from, to, by] : moves)
      if (k >= from && k < to) t += by;
    out.push_back(uint64_t(t));
  }
  return out;
}

constexpr int64_t kFiveSeconds = 450000;  // ticks

// The reference stream of an audio-only program: a single bad stamp, and
// jumps close behind one another, all come out on the clean 0.04 s timeline.
// A jump is not a step: measuring the jump back against it would leave every
// later stamp 5 s late (10 s when the second offset replaced the first).
TEST(Continuity, ReferenceStreamStaysOnTimeAfterABadStampOrCloseJumps) {
  const int64_t hour = 3600 * 90000;
  struct Case {
    const char* name;
    std::vector<std::tuple<int, int, int64_t>> moves;
  };
  for (const Case& c : {Case{"the sixth stamp 5 s late", {{5, 6, kFiveSeconds}}},
                        Case{"the sixth stamp 5 s early", {{5, 6, -kFiveSeconds}}},
                        Case{"a jump, then another on the next stamp", {{5, 10, hour}, {6, 10, hour}}},
                        Case{"a jump, then another two stamps later", {{5, 10, hour}, {7, 10, -2 * hour}}},
                        Case{"a jump, then a jump back three stamps later", {{5, 8, hour}}}}) {
    SCOPED_TRACE(c.name);
    HandDemuxer h(StampFile(Clock(10, 9000000, c.moves)), 188, 0, {{ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac}});
    std::vector<int64_t> dts;
    for (const Delivered& p : ReadAll(h))
      if (p.pid == kAudioPid) dts.push_back(p.dts);
    EXPECT_EQ(dts, (std::vector<int64_t>{1000000000, 1000400000, 1000800000, 1001200000, 1001600000, 1002000000,
                                         1002400000, 1002800000, 1003200000, 1003600000}));
    EXPECT_EQ(h.d.continuity.at(kAudioPid).lastDelta, 400000);
  }
}

// Video and audio of one program: a bad stamp on the audio (the reference)
// keeps both streams on time; a bad stamp on the video has no jump on the
// reference to be measured on, so that one packet comes raw and the next is
// measured back onto the clean timeline; real jumps close behind one another
// on both streams are mended on both.
TEST(Continuity, ProgramStaysTogetherAfterABadStampOrCloseJumps) {
  const int64_t hour = 3600 * 90000;
  const std::tuple<int, int, int64_t> glitch{5, 6, kFiveSeconds};
  const std::vector<std::tuple<int, int, int64_t>> jumps = {{5, 20, hour}, {8, 20, hour}};
  struct Case {
    const char* name;
    std::vector<std::tuple<int, int, int64_t>> audio, video;
    int rawVideo;  // the step whose video stamp comes raw, or -1
  };
  for (const Case& c : {Case{"bad audio stamp", {glitch}, {}, -1}, Case{"bad video stamp", {}, {glitch}, 5},
                        Case{"two jumps three steps apart", jumps, jumps, -1}}) {
    SCOPED_TRACE(c.name);
    const int kSteps = 20;
    const std::vector<uint64_t> video = Clock(kSteps, 9000000 + kVideoLag, c.video);
    HandDemuxer h(StampFile(Clock(kSteps, 9000000, c.audio), video), 188, 0, kAvStreams);
    std::vector<Delivered> audio, videoOut;
    for (const Delivered& p : ReadAll(h)) {
      if (p.pid == kAudioPid) audio.push_back(p);
      if (p.pid == kVideoPid) videoOut.push_back(p);
    }
    ASSERT_EQ(audio.size(), size_t(kSteps));
    ASSERT_EQ(videoOut.size(), size_t(kSteps));
    for (int k = 0; k < kSteps; ++k) {
      SCOPED_TRACE(k);
      const int64_t a = 1000000000 + 400000 * k;
      EXPECT_EQ(audio[size_t(k)].dts, a);
      const int64_t v = k == c.rawVideo ? Ticks(video[size_t(k)]) : a + Ticks(kVideoLag);
      EXPECT_EQ(videoOut[size_t(k)].dts, v);
      EXPECT_EQ(videoOut[size_t(k)].pts, v + Ticks(kPtsAhead));
    }
  }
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
    EXPECT_EQ(e.lastDelta, c.jump ? 0 : c.delta);  // a jump keeps the step from before it
    EXPECT_EQ(e.lastDts, 1000000000 + c.delta);
    EXPECT_EQ(e.offset, offset);
    EXPECT_TRUE(h.mem.calls().empty());
  }
}

// A joint measured in playback is kept: after a seek behind it the stamps
// continue the timeline the host was delivered, instead of starting raw.
TEST(Continuity, SeekContinuesTheTimelineAcrossAMeasuredJoint) {
  HandDemuxer h(JumpFile(20, 10, 9000000, 324000000, true), 188, 0, kAvStreams);
  for (int i = 0; i < 26; ++i) ASSERT_EQ(h.Read(), 1);
  ASSERT_NE(h.d.continuity.at(kAudioPid).offset, 0);
  EXPECT_EQ(h.d.Seek(2 + 2 * 12, 4, 0), 26);
  EXPECT_TRUE(h.d.continuity.empty());
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.pid, kAudioPid);
  EXPECT_EQ(h.record.dts, Ticks(9000000) + 3 * 400000);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.pid, kVideoPid);
  EXPECT_EQ(h.record.dts, Ticks(9000000) + 3 * 400000 + Ticks(kVideoLag));
  // Back before the joint the stamps are the file's own again.
  EXPECT_EQ(h.d.Seek(2 + 2 * 3, 4, 0), 8);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.dts, Ticks(9000000 - 6 * kStep));
}

// Closeness is judged on the whole difference: stamps 429.5 s apart (2^32 in
// 100 ns, the same low 32 bits) are far apart, and so are the two sides of
// the clock's 2^32 carry.
TEST(Continuity, TimestampsAreCloseWithinTwoSecondsOnly) {
  struct Case {
    int64_t x, y;
    bool close;
  };
  const int64_t wrap100ns = int64_t(1) << 32;
  const int64_t top = Ticks(0xFFFFFFFFu);  // the last stamp before the carry
  for (const Case& c : {Case{0, 20000000, true}, Case{0, 20000001, false}, Case{20000001, 0, false},
                        Case{Ticks(1000), Ticks(1000 + 180000), true}, Case{wrap100ns + 5, 5, false},
                        Case{3 * wrap100ns + 100, 2 * wrap100ns, false}, Case{top, Ticks(1000), false},
                        Case{top, top - 20000000, true}, Case{0, 10000000000, false}, Case{-1, 1, true},
                        Case{INT64_MIN, INT64_MAX, false}}) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
    EXPECT_EQ(TimestampsClose(c.x, c.y), c.close);
  }
}

}  // namespace
}  // namespace ormex::test
