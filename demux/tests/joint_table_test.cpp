// SPDX-License-Identifier: LGPL-2.1-or-later
// The demuxer on recordings whose clock jumps, with the joint table the
// probe hands it: one timeline for the stamps it delivers from the start,
// after any seek, and for the time seek's goal.
#include <map>
#include "demux/tests/jointed_file.h"

namespace ormex::test {
namespace {

const std::vector<StreamSpec> kAv = {
    {ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264},
    {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac},
};
const std::vector<StreamSpec> kVideoOnly = {{ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264}};

constexpr uint64_t kSecond = 90000;
constexpr uint64_t k33 = uint64_t(1) << 33;
constexpr uint64_t k32 = uint64_t(1) << 32;

struct FileCase {
  const char* name;
  std::vector<Stretch> stretches;
};

// Forward and backward splices, the 2^33 wrap, the 2^32 carry of the kept
// values, small jumps on constant-rate content, an advert on its own clock.
std::vector<FileCase> JointedCases() {
  const uint64_t resume = 1000 * kSecond + 50 * kFrameTicks + 30 * kFrameTicks;
  return {
      {"splices forward and back", {{100 * kSecond, 60}, {3600 * kSecond, 60}, {50 * kSecond, 60}}},
      {"2^33 wrap", {{k33 - kSecond, 150}}},
      {"2^32 carry", {{k32 - kSecond, 150}}},
      {"small jumps", {{100 * kSecond, 40}, {104 * kSecond + kSecond / 2 + 40 * kFrameTicks, 40},
                       {109 * kSecond + 80 * kFrameTicks, 40}, {113 * kSecond + kSecond / 2 + 120 * kFrameTicks, 40}}},
      {"advert on its own clock", {{1000 * kSecond, 50}, {20 * kSecond, 30}, {resume, 50}}},
      {"restart, then a splice", {{36000 * kSecond, 70}, {kSecond / 2, 50}, {7200 * kSecond, 40}}},
  };
}

struct Stamp {
  int32_t pid;
  int64_t pts, dts;
};

// Every delivered packet with a dts, by its packet index.
std::map<int64_t, Stamp> ReadStamps(HandDemuxer& h, size_t limit = SIZE_MAX) {
  std::map<int64_t, Stamp> out;
  for (size_t n = 0; n < limit && h.Read(); ++n)
    if (h.record.dts != -1) out[h.d.packetIndex - 1] = Stamp{h.record.pid, h.record.pts, h.record.dts};
  return out;
}

TEST(JointTable, PlayedFromTheStartOneContinuousTimelineWithoutAScan) {
  for (const FileCase& c : JointedCases()) {
    SCOPED_TRACE(c.name);
    const JointedFile f = MakeJointedFile(c.stretches);
    ASSERT_FALSE(f.table.Empty());
    HandDemuxer h(f.bytes, 188, 0, kAv);
    DescribeJointedFile(h, f);
    int64_t k = 0;
    for (const auto& [index, s] : ReadStamps(h)) {
      if (s.pid != kAudioPid) continue;
      EXPECT_EQ(s.dts, f.firstStamp + 400000 * k) << "audio frame " << k << " at packet " << index;
      ++k;
    }
    EXPECT_EQ(400000 * (k - 1), f.span);
    // One read per packet and nothing else: every jump is a joint the table knows.
    EXPECT_EQ(h.mem.count(IoCall::Seek), 0u);
    EXPECT_EQ(h.mem.count(IoCall::Tell), 0u);
    EXPECT_EQ(h.mem.count(IoCall::SetReadMode), 0u);
  }
}

// The video stays beside the audio across every joint, whichever of the two
// crosses it first.
TEST(JointTable, EveryStreamOfTheProgramCrossesAJointAlike) {
  for (const FileCase& c : JointedCases()) {
    SCOPED_TRACE(c.name);
    const JointedFile f = MakeJointedFile(c.stretches);
    HandDemuxer h(f.bytes, 188, 0, kAv);
    DescribeJointedFile(h, f);
    int64_t lastAudio = -1;
    for (const auto& [index, s] : ReadStamps(h)) {
      if (s.pid == kAudioPid) lastAudio = s.dts;
      if (s.pid != kVideoPid) continue;
      ASSERT_NE(lastAudio, -1);
      EXPECT_EQ(s.pts - lastAudio, Ticks(kLagTicks + kPtsLead)) << "packet " << index;
      // Where the pts has wrapped and the dts not yet, the parser takes the
      // pts for both.
      if (s.dts != s.pts) {
        EXPECT_EQ(s.dts - lastAudio, Ticks(kLagTicks)) << "packet " << index;
      }
    }
  }
}

// Nine targets spread over the delivered span, on the audio and on the
// video: each lands within [goal - 1 s, goal + 0.2 s] of the delivered
// timeline, the next packet of the PID carries the result as its stamp, and
// every stamp after the seek equals the one delivered at the same packet
// when playing from the start.
TEST(JointTable, TimeSeeksLandOnTheDeliveredTimelineAndStampsGoOnFromThere) {
  for (const FileCase& c : JointedCases()) {
    SCOPED_TRACE(c.name);
    const JointedFile f = MakeJointedFile(c.stretches);
    HandDemuxer whole(f.bytes, 188, 0, kAv);
    DescribeJointedFile(whole, f);
    const std::map<int64_t, Stamp> fromStart = ReadStamps(whole);

    HandDemuxer h(f.bytes, 188, 0, kAv);
    DescribeJointedFile(h, f);
    for (uint16_t pid : {kAudioPid, kVideoPid}) {
      const int64_t first = f.firstStamp + (pid == kVideoPid ? Ticks(kLagTicks) : 0);
      for (int i = 0; i < 9; ++i) {
        const int64_t target = f.span * (2 * i + 1) / 18;
        SCOPED_TRACE(testing::Message() << "pid " << pid << " target " << target);
        const int64_t goal = first + target;
        const int64_t result = h.d.Seek(target, 1, pid);
        EXPECT_GE(result, goal - 10000000);
        EXPECT_LE(result, goal + 2000000);
        EXPECT_EQ(h.mem.readMode(), 1);
        bool sawLanding = false;
        int compared = 0;
        for (const auto& [index, s] : ReadStamps(h, 60)) {
          if (s.pid == pid && !sawLanding) {
            EXPECT_EQ(s.dts, result);
            sawLanding = true;
          }
          auto it = fromStart.find(index);
          ASSERT_NE(it, fromStart.end()) << index;
          EXPECT_EQ(s.pid, it->second.pid);
          EXPECT_EQ(s.dts, it->second.dts) << "packet " << index;
          EXPECT_EQ(s.pts, it->second.pts) << "packet " << index;
          ++compared;
        }
        EXPECT_TRUE(sawLanding);
        EXPECT_GT(compared, 10);
      }
    }
  }
}

// An index seek into any segment: the first stamps continue the timeline.
TEST(JointTable, IndexSeeksContinueTheTimeline) {
  const JointedFile f = MakeJointedFile(JointedCases()[0].stretches);
  HandDemuxer whole(f.bytes, 188, 0, kAv);
  DescribeJointedFile(whole, f);
  const std::map<int64_t, Stamp> fromStart = ReadStamps(whole);
  HandDemuxer h(f.bytes, 188, 0, kAv);
  DescribeJointedFile(h, f);
  const int64_t packets = int64_t(f.bytes.size() / 188);
  for (int64_t index = 0; index < packets; index += 37) {
    SCOPED_TRACE(index);
    ASSERT_EQ(h.d.Seek(index, 4, 0), index);
    for (const auto& [at, s] : ReadStamps(h, 12)) {
      ASSERT_NE(fromStart.find(at), fromStart.end());
      EXPECT_EQ(s.dts, fromStart.at(at).dts) << at;
    }
  }
}

// Where the table covers the program and knows no joint, a jump is the
// PID's own glitch: its offset stays, its step is kept, and nothing is read.
TEST(JointTable, AJumpTheCoveringTableDoesNotKnowIsAGlitchOfThatPid) {
  // A first stretch long enough that frame 1000 lies more than a scan's
  // reach from the joint.
  JointedFile f = MakeJointedFile({{100 * kSecond, 3000}, {3600 * kSecond, 60}});
  // Video frame 1000 5 s late.
  HandDemuxer clean(f.bytes, 188, 0, kAv);
  DescribeJointedFile(clean, f);
  const std::map<int64_t, Stamp> want = ReadStamps(clean);
  int64_t glitched = -1;
  int frame = 0;
  for (const auto& [index, s] : want)
    if (s.pid == kVideoPid && frame++ == 1000) glitched = index;
  ASSERT_GT(glitched, 0);
  uint8_t* pes = f.bytes.data() + glitched * 188 + 4;
  ASSERT_EQ(pes[3], 0xE0);
  const uint64_t dts = 100 * kSecond + 1000 * kFrameTicks + kLagTicks;
  PutTimestamp(pes + 9, 0x3, dts + kPtsLead + 5 * kSecond);
  PutTimestamp(pes + 14, 0x1, dts + 5 * kSecond);

  HandDemuxer h(f.bytes, 188, 0, kAv);
  DescribeJointedFile(h, f);
  for (const auto& [index, s] : ReadStamps(h)) {
    const int64_t late = index == glitched ? 50000000 : 0;
    EXPECT_EQ(s.dts, want.at(index).dts + late) << index;
  }
  EXPECT_EQ(h.mem.count(IoCall::Seek), 0u);
  EXPECT_EQ(h.d.continuity.at(kVideoPid).lastDelta, 400000);
}

// A joint the table does not know, on a program it does not cover, is
// measured on the file as before and then kept: the next seek behind it
// continues the timeline, and crossing it again costs nothing.
TEST(JointTable, AJointMeasuredInPlaybackIsAddedToTheTable) {
  const JointedFile f = MakeJointedFile(JointedCases()[0].stretches);
  JointTable partial = f.table;
  partial.programs[0].covered = false;
  // The probe missed the first joint: the totals after it lack its offset.
  std::vector<Joint>& known = partial.programs[0].joints;
  for (Joint& j : known) j.total -= known[0].offset;
  known.erase(known.begin());
  HandDemuxer whole(f.bytes, 188, 0, kAv);
  DescribeJointedFile(whole, f);
  const std::map<int64_t, Stamp> want = ReadStamps(whole);

  HandDemuxer h(f.bytes, 188, 0, kAv);
  DescribeJointedFile(h, f);
  h.d.joints = partial;
  const std::map<int64_t, Stamp> got = ReadStamps(h);
  for (const auto& [index, s] : got) EXPECT_EQ(s.dts, want.at(index).dts) << index;
  EXPECT_GT(h.mem.count(IoCall::Seek), 0u);
  ASSERT_EQ(h.d.joints.programs[0].joints.size(), f.table.programs[0].joints.size());
  for (size_t j = 0; j < f.table.programs[0].joints.size(); ++j) {
    SCOPED_TRACE(j);
    const Joint& a = h.d.joints.programs[0].joints[j];
    const Joint& b = f.table.programs[0].joints[j];
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.beforeTicks, b.beforeTicks);
    EXPECT_EQ(a.afterTicks, b.afterTicks);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.total, b.total);
  }
  ASSERT_EQ(h.d.Seek(0, 4, 0), 0);
  h.mem.clearCalls();
  EXPECT_EQ(ReadStamps(h).size(), got.size());
  EXPECT_EQ(h.mem.count(IoCall::Seek), 0u);
}

// A program without audio measures its jumps on its first video stream: the
// video's splices are continuous, and no jump costs a scan.
TEST(JointTable, AVideoOnlyProgramsJumpsAreContinuousAndScanNothing) {
  const std::vector<Stretch> splices = {{100 * kSecond, 60}, {3600 * kSecond, 60}, {50 * kSecond, 60}};
  const JointedFile f = MakeJointedFile(splices, true);
  for (bool withTable : {false, true}) {
    SCOPED_TRACE(withTable ? "with the table" : "without a table");
    HandDemuxer h(f.bytes, 188, 0, kVideoOnly);
    if (withTable) DescribeJointedFile(h, f, true);
    int64_t k = 0;
    for (const auto& [index, s] : ReadStamps(h)) EXPECT_EQ(s.dts, f.firstStamp + 400000 * k++) << index;
    EXPECT_EQ(k, 180);
    EXPECT_EQ(h.mem.count(IoCall::Seek), 0u);
    EXPECT_EQ(h.mem.count(IoCall::Tell), 0u);
    // Single-PID reading takes the same path.
    ASSERT_EQ(h.d.Seek(0, 4, 0), 0);
    h.mem.clearCalls();
    k = 0;
    while (h.Read(1, kVideoPid)) {
      if (h.record.dts == -1) continue;
      EXPECT_EQ(h.record.dts, f.firstStamp + 400000 * k++);
    }
    EXPECT_EQ(k, 180);
    EXPECT_EQ(h.mem.count(IoCall::Seek), 0u);
  }
}

}  // namespace
}  // namespace ormex::test

namespace ormex::test {
namespace {

// Single-PID reading of an opened file passes every stamp through the
// continuity step too: each PID's splices come out continuous.
TEST(JointTable, SinglePidReadingOfAnOpenedFileIsContinuousAcrossSplices) {
  const JointedFile f = MakeJointedFile(JointedCases()[0].stretches);
  OpenedDemuxer o(f.bytes);
  ASSERT_NE(o.d, nullptr);
  for (uint16_t pid : {kAudioPid, kVideoPid}) {
    SCOPED_TRACE(pid);
    ASSERT_EQ(o.d->Seek(0, 4, 0), 0);
    const int64_t first = f.firstStamp + (pid == kVideoPid ? Ticks(kLagTicks) : 0);
    int64_t k = 0;
    while (o.Read(1, pid)) {
      if (o.record.dts == -1) continue;
      EXPECT_EQ(o.record.pid, pid);
      EXPECT_EQ(o.record.dts, first + 400000 * k++);
    }
    EXPECT_EQ(k, 180);
  }
}

}  // namespace
}  // namespace ormex::test

namespace ormex::test {
namespace {

// A table that claims to cover the program but missed a joint: the audio
// (the reference) crosses it first and moves to a new offset, so the video's
// jump there is no glitch of its own and is measured on the file.
TEST(JointTable, AJointTheCoveringTableMissedIsMeasuredOnceTheReferenceMoved) {
  const JointedFile f = MakeJointedFile({{100 * kSecond, 60}, {3600 * kSecond, 60}});
  HandDemuxer h(f.bytes, 188, 0, kAv);
  ProgramTimeline blind;
  blind.programNumber = 1;
  blind.referencePid = kAudioPid;
  blind.covered = true;
  h.d.joints.programs.push_back(blind);
  int64_t lastAudio = -1;
  for (const auto& [index, s] : ReadStamps(h)) {
    if (s.pid == kAudioPid) lastAudio = s.dts;
    if (s.pid != kVideoPid) continue;
    EXPECT_EQ(s.pts - lastAudio, Ticks(kLagTicks + kPtsLead)) << index;
  }
  EXPECT_GT(h.mem.count(IoCall::Seek), 0u);
}

}  // namespace
}  // namespace ormex::test
