// SPDX-License-Identifier: LGPL-2.1-or-later
// Files whose time stamps jump, wrap or restart: the description's durations
// and start times lie on the timeline the demuxer delivers from the start,
// and the joint table says where and by how much it was stitched.
#include <cmath>
#include <fstream>
#include <iterator>
#include "plugin/pid_lookup.h"
#include "probe/tests/probe_fixture.h"
#include "probe/tests/timeline/timeline_files.h"
#include "ts/pes.h"

namespace ormex::test {
namespace {

constexpr uint64_t kSecond = 90000;
constexpr uint64_t k2Pow32 = uint64_t(1) << 32;
constexpr uint64_t k2Pow33 = uint64_t(1) << 33;

class TimelineTest : public ProbeTest {
 protected:
  Description ProbeWithTable(const Bytes& bytes, JointTable* table, int32_t* packetSize = nullptr,
                             int32_t* startOffset = nullptr) {
    MemoryIo io(bytes);
    testing::internal::CaptureStdout();
    MediaFileInfo* info = ProbeFileWith(io.io(), packetSize, startOffset, Services(), table);
    printed = testing::internal::GetCapturedStdout();
    return Description(info);
  }
};

std::vector<const StreamInfo*> AvStreams(const MediaFileInfo& info) {
  std::vector<const StreamInfo*> out;
  for (int32_t i = 0; i < info.programCount; ++i) {
    const ProgramInfo& p = info.programs[i];
    for (int32_t v = 0; v < p.videoStreamCount; ++v) out.push_back(&p.videoStreams[v]);
    for (int32_t a = 0; a < p.audioStreamCount; ++a) out.push_back(&p.audioStreams[a]);
  }
  return out;
}

size_t JointCount(const JointTable& t) {
  size_t n = 0;
  for (const ProgramTimeline& p : t.programs) n += p.joints.size();
  return n;
}

// Three segments per case unless said otherwise, 25 frames a second, each
// frame a video and an audio PES and 100 null packets.
struct Case {
  const char* what;
  TimelineShape shape;
  size_t joints;       // the joint table's
  bool continuityMeasures;  // the continuity step as it stands follows this file's joints
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  {
    TimelineShape s;
    s.segments = {{900000, 150}, {900000 + 3600 * kSecond, 100}, {5 * kSecond, 100}};
    cases.push_back({"a joint forward, then one backward", s, 2, true});
  }
  {
    // 101000 packets: both joints lie beyond the first 32769 packets, which
    // the earlier scans read, so they are sampled, bisected and read.
    TimelineShape s;
    s.fillPerFrame = 200;
    s.segments = {{900000, 300}, {900000 + 3600 * kSecond, 100}, {5 * kSecond, 100}};
    cases.push_back({"joints past the packets the earlier scans read", s, 2, true});
  }
  {
    TimelineShape s;
    s.segments = {{k2Pow33 - 5 * kSecond, 300}};
    cases.push_back({"the 2^33 wrap", s, 1, true});
  }
  {
    TimelineShape s;
    s.segments = {{k2Pow32 - 5 * kSecond, 300}};
    cases.push_back({"the 2^32 carry", s, 1, true});
  }
  {
    TimelineShape s;
    s.fillPerFrame = 200;  // the last joint past the earlier scans
    uint64_t t = 900000;
    for (int k = 0; k < 4; ++k) {
      s.segments.push_back({t, 75});
      t += 75 * kFrameTicks + 315000;  // 3.5 s lost at every joint
    }
    cases.push_back({"small jumps of 3.5 s", s, 3, true});
  }
  {
    TimelineShape s;
    s.segments = {{900000, 125}, {50000 * kSecond, 75}, {900000 + 125 * kFrameTicks, 125}};
    cases.push_back({"an advert on its own clock", s, 2, true});
  }
  {
    TimelineShape s;
    s.audio = false;
    s.segments = {{900000, 100}, {900000 + 600 * kSecond, 100}, {30 * kSecond, 100}};
    cases.push_back({"a video-only program with two splices", s, 2, false});
  }
  {
    // 300 packets: a budget of 75 reads still finds the joint, bisecting
    // below the usual whole-read stretch.
    TimelineShape s;
    s.fillPerFrame = 0;
    s.segments = {{30 * kSecond, 70}, {10 * kSecond, 80}};
    cases.push_back({"a joint backward in a small file", s, 1, true});
  }
  {
    TimelineShape s;
    s.segments = {{900000, 500}};
    s.audioStopsAt = 0.3;
    cases.push_back({"audio that stops at 30 %", s, 0, true});
  }
  {
    TimelineShape s;
    s.segments = {{900000, 500}};
    s.phantomPid = true;
    cases.push_back({"one damaged packet on a new PID", s, 0, true});
  }
  return cases;
}

TEST_F(TimelineTest, DurationsAreTheSpanTheDemuxerDeliversFromTheStart) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const Bytes file = MakeTimelineFile(c.shape);
    JointTable table;
    int32_t packetSize = 0, startOffset = 0;
    auto info = ProbeWithTable(file, &table, &packetSize, &startOffset);
    ASSERT_TRUE(info);
    EXPECT_EQ(JointCount(table), c.joints);
    const auto delivered = DeliveredFromStart(file, info.get(), packetSize, startOffset);
    double longest = 0.0;
    for (const StreamInfo* s : AvStreams(*info)) {
      SCOPED_TRACE(s->pid);
      EXPECT_EQ(s->flags, 0u);
      // One frame apart throughout: the continuity step bridges each joint
      // with the step before it.
      const int frames = FramesOf(c.shape, uint16_t(s->pid));
      ASSERT_GT(frames, 0);
      const double built = (frames - 1) * 0.04;
      const double tolerance = std::max(0.3, built * 0.001);
      EXPECT_NEAR(s->duration, built, tolerance);
      if (c.continuityMeasures) {
        ASSERT_TRUE(delivered.count(s->pid));
        EXPECT_NEAR(s->duration, delivered.at(s->pid).Span() / 1e7, tolerance);
        // The first stamp delivered is the start time.
        EXPECT_NEAR(double(s->startTime), double(delivered.at(s->pid).first), 1.0);
      }
      longest = std::max(longest, s->duration);
    }
    EXPECT_DOUBLE_EQ(info->duration, longest);
    EXPECT_EQ(FindStreamByPid(info.get(), 0x1F0), nullptr);
  }
}

// The table's offsets are those the continuity step computes: the stamp
// after a joint plus the total in force continues the stamp before it by
// one frame.
TEST_F(TimelineTest, TheTableStitchesEachJointByTheStepBeforeIt) {
  for (const Case& c : Cases()) {
    if (c.joints == 0) continue;
    SCOPED_TRACE(c.what);
    JointTable table;
    auto info = ProbeWithTable(MakeTimelineFile(c.shape), &table);
    ASSERT_TRUE(info);
    ASSERT_EQ(table.programs.size(), 1u);
    const ProgramTimeline& t = table.programs[0];
    EXPECT_EQ(t.programNumber, 1);
    EXPECT_EQ(t.referencePid, c.shape.audio ? kTimelineAudio : kTimelineVideo);
    EXPECT_TRUE(t.covered);
    EXPECT_TRUE(t.open.empty());
    int64_t total = 0;
    int64_t last = -1;
    for (const Joint& j : t.joints) {
      EXPECT_GT(j.index, last);
      last = j.index;
      EXPECT_EQ(j.step, 400000);  // one frame, 40 ms
      const int64_t before = TicksTo100ns(j.beforeTicks), after = TicksTo100ns(j.afterTicks);
      EXPECT_EQ(j.offset, j.step - (after - before));
      total += j.offset;
      EXPECT_EQ(j.total, total);
      const int32_t d = int32_t(j.afterTicks - j.beforeTicks);
      EXPECT_EQ(j.kind, std::abs(int64_t(d)) > 261000 ? JointKind::Jump : JointKind::Wrap);
    }
  }
}

TEST_F(TimelineTest, WrapsAreWrapsAndSplicesAreJumps) {
  const std::vector<Case> cases = Cases();
  JointTable wrap, splice;
  ASSERT_TRUE(ProbeWithTable(MakeTimelineFile(cases[2].shape), &wrap));
  ASSERT_TRUE(ProbeWithTable(MakeTimelineFile(cases[0].shape), &splice));
  ASSERT_EQ(JointCount(wrap), 1u);
  EXPECT_EQ(wrap.programs[0].joints[0].kind, JointKind::Wrap);
  ASSERT_EQ(JointCount(splice), 2u);
  EXPECT_EQ(splice.programs[0].joints[0].kind, JointKind::Jump);
  EXPECT_EQ(splice.programs[0].joints[1].kind, JointKind::Jump);
  // The second joint lies where the third segment's first audio PES is.
  EXPECT_EQ(splice.programs[0].joints[1].afterTicks, 5 * kSecond);
}

// A stream that starts after a joint starts on the program's timeline:
// where its first frame lies when the file is played from the start.
TEST_F(TimelineTest, AStreamStartingAfterAJointStartsOnTheTimeline) {
  TimelineShape s;
  s.segments = {{900000, 150}, {900000 + 3600 * kSecond, 150}};
  s.lateAudioFrom = 200;
  JointTable table;
  auto info = ProbeWithTable(MakeTimelineFile(s), &table);
  ASSERT_TRUE(info);
  ASSERT_EQ(JointCount(table), 1u);
  const StreamInfo* audio = FindStreamByPid(info.get(), kTimelineAudio);
  const StreamInfo* late = FindStreamByPid(info.get(), kTimelineLateAudio);
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(audio->startTime, int64_t(900000) * 1000 / 9);
  EXPECT_NEAR(double(late->startTime), double(audio->startTime) + 200 * 400000.0, 2.0);
  EXPECT_EQ(late->startOffset, late->startTime - audio->startTime);
  EXPECT_NEAR(late->duration, 99 * 0.04, 0.3);
}

// Segments that ffmpeg wrote with different time stamp offsets, joined:
// every stream's duration is what the demuxer delivers from the start.
TEST_F(TimelineTest, FfmpegSegmentsJoinedOnOneTimeline) {
  struct File {
    const char* name;
    size_t joints;
    double played;  // seconds of content
  } const files[] = {{"splices.ts", 2, 6.0}, {"wrap.ts", 1, 6.0}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    std::ifstream in(std::string(ORMEX_JOINTS_DIR) + "/" + f.name, std::ios::binary);
    ASSERT_TRUE(in) << "run tests/data/joints/make_joints.sh";
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JointTable table;
    int32_t packetSize = 0, startOffset = 0;
    auto info = ProbeWithTable(file, &table, &packetSize, &startOffset);
    ASSERT_TRUE(info);
    EXPECT_EQ(JointCount(table), f.joints);
    const auto delivered = DeliveredFromStart(file, info.get(), packetSize, startOffset);
    for (const StreamInfo* s : AvStreams(*info)) {
      SCOPED_TRACE(s->pid);
      ASSERT_TRUE(delivered.count(s->pid));
      EXPECT_EQ(s->flags, 0u);
      EXPECT_NEAR(s->duration, delivered.at(s->pid).Span() / 1e7, 0.3);
      EXPECT_NEAR(s->duration, f.played, 0.3);
    }
  }
}

// Joints too many for the budget: what it cannot read stays open, with an
// estimate from the rate, and the durations still come out right.
TEST_F(TimelineTest, WhatTheBudgetLeavesOpenIsEstimated) {
  TimelineShape s;
  for (int k = 0; k < 50; ++k) s.segments.push_back({(k % 2 ? 40000 : 900) * kSecond + k * 100 * kFrameTicks, 20});
  JointTable table;
  MemoryIo io(MakeTimelineFile(s));
  testing::internal::CaptureStdout();
  Description info(ProbeFileWith(io.io(), nullptr, nullptr, Services(), &table));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(info);
  ASSERT_EQ(table.programs.size(), 1u);
  const ProgramTimeline& t = table.programs[0];
  EXPECT_FALSE(t.open.empty());
  EXPECT_FALSE(t.covered);
  EXPECT_LT(JointCount(table), 49u);
  for (const OpenInterval& o : t.open) EXPECT_LT(o.firstIndex, o.lastIndex);
  for (const StreamInfo* st : AvStreams(*info)) EXPECT_NEAR(st->duration, 999 * 0.04, 0.3);
}

// Files without joints: no table, and the specified values.
TEST_F(TimelineTest, AFileWithoutJointsHasNoTable) {
  TimelineShape s;
  s.segments = {{900000, 300}};
  JointTable table;
  table.programs.resize(3);  // whatever was in it goes
  auto info = ProbeWithTable(MakeTimelineFile(s), &table);
  ASSERT_TRUE(info);
  EXPECT_TRUE(table.programs.empty());
  EXPECT_DOUBLE_EQ(FindStreamByPid(info.get(), kTimelineVideo)->duration, 299 * 3600 / 90000.0);
}

}  // namespace
}  // namespace ormex::test
