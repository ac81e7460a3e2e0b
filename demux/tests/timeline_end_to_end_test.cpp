// SPDX-License-Identifier: LGPL-2.1-or-later
// Jointed recordings opened the way a host opens them: the probe finds the
// joints and hands its table to the demuxer. The described duration, the
// stamps delivered from the start, the time seeks and the stamps after them
// are one timeline.
#include <algorithm>
#include <map>
#include "demux/tests/jointed_file.h"

namespace ormex::test {
namespace {

constexpr uint64_t kSecond = 90000;

struct FileCase {
  const char* name;
  std::vector<Stretch> stretches;
};

// Long enough (some thousands of packets per stretch) for the probe to
// sample between the joints.
std::vector<FileCase> Cases() {
  const uint64_t k33 = uint64_t(1) << 33, k32 = uint64_t(1) << 32;
  return {
      {"splices forward and back", {{100 * kSecond, 600}, {3600 * kSecond, 600}, {50 * kSecond, 600}}},
      {"2^33 wrap", {{k33 - 10 * kSecond, 1500}}},
      {"2^32 carry", {{k32 - 10 * kSecond, 1500}}},
      {"small jumps",
       {{100 * kSecond, 400}, {104 * kSecond + kSecond / 2 + 400 * kFrameTicks, 400},
        {109 * kSecond + 800 * kFrameTicks, 400}, {113 * kSecond + kSecond / 2 + 1200 * kFrameTicks, 400}}},
      {"advert on its own clock", {{1000 * kSecond, 500}, {20 * kSecond, 300}, {1000 * kSecond + 800 * kFrameTicks, 500}}},
      {"restart, then a splice", {{36000 * kSecond, 700}, {kSecond / 2, 500}, {7200 * kSecond, 400}}},
  };
}

struct Stamp {
  int32_t pid;
  int64_t pts, dts;
};

std::map<int64_t, Stamp> ReadStamps(OpenedDemuxer& o, size_t limit = SIZE_MAX) {
  std::map<int64_t, Stamp> out;
  for (size_t n = 0; n < limit && o.Read(); ++n)
    if (o.record.dts != -1) out[o.d->packetIndex - 1] = Stamp{o.record.pid, o.record.pts, o.record.dts};
  return out;
}

TEST(TimelineEndToEnd, DurationStampsAndSeeksAgree) {
  for (const FileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const JointedFile f = MakeJointedFile(c.stretches);
    OpenedDemuxer whole(f.bytes);
    ASSERT_NE(whole.d, nullptr);
    ASSERT_EQ(whole.d->seekEnabled, 1);
    const std::map<int64_t, Stamp> fromStart = ReadStamps(whole);

    // From the start: the audio runs on by its step across every joint, the
    // video beside it, and the described duration is the delivered span.
    int64_t k = 0, lastAudio = -1;
    for (const auto& [index, s] : fromStart) {
      if (s.pid == kAudioPid) {
        EXPECT_EQ(s.dts, f.firstStamp + 400000 * k++) << "packet " << index;
        lastAudio = s.dts;
      } else if (s.pid == kVideoPid && lastAudio != -1) {
        EXPECT_EQ(s.pts - lastAudio, Ticks(kLagTicks + kPtsLead)) << "packet " << index;
      }
    }
    const double span = double(f.span) / 10000000.0;
    EXPECT_NEAR(whole.d->fileInfo->duration, span, std::max(0.3, span * 0.001));

    OpenedDemuxer o(f.bytes);
    ASSERT_NE(o.d, nullptr);
    // A stretch the probe's budget left open may hide a joint: past it the
    // offsets are estimates until playback crosses it.
    int64_t unresolvedFrom = INT64_MAX;
    for (const ProgramTimeline& t : o.d->joints.programs)
      for (const OpenInterval& open : t.open) unresolvedFrom = std::min(unresolvedFrom, open.firstIndex);
    for (uint16_t pid : {kAudioPid, kVideoPid}) {
      const int64_t first = f.firstStamp + (pid == kVideoPid ? Ticks(kLagTicks) : 0);
      for (int i = 0; i < 9; ++i) {
        const int64_t target = f.span * (2 * i + 1) / 18;
        SCOPED_TRACE(testing::Message() << "pid " << pid << " target " << target);
        const int64_t goal = first + target;
        const int64_t result = o.d->Seek(target, 1, pid);
        EXPECT_GE(result, goal - 10000000);
        EXPECT_LE(result, goal + 2000000);
        bool sawLanding = false;
        int compared = 0;
        for (const auto& [index, s] : ReadStamps(o, 80)) {
          if (s.pid == pid && !sawLanding) {
            EXPECT_EQ(s.dts, result);
            sawLanding = true;
          }
          ASSERT_NE(fromStart.find(index), fromStart.end()) << index;
          if (index >= unresolvedFrom) continue;
          EXPECT_EQ(s.dts, fromStart.at(index).dts) << "packet " << index;
          EXPECT_EQ(s.pts, fromStart.at(index).pts) << "packet " << index;
          ++compared;
        }
        EXPECT_TRUE(sawLanding);
        if (o.d->packetIndex < unresolvedFrom) {
          EXPECT_GT(compared, 10);
        }
      }
    }
    EXPECT_EQ(o.mem.readMode(), 1);
  }
}

// A video-only program with two splices, opened: its jumps are continuous
// and, once open, reading it from the start costs one host read per packet.
TEST(TimelineEndToEnd, AVideoOnlyProgramReadsItsSplicesWithoutAScan) {
  const JointedFile f = MakeJointedFile({{100 * kSecond, 600}, {3600 * kSecond, 600}, {50 * kSecond, 600}}, true);
  OpenedDemuxer o(f.bytes);
  ASSERT_NE(o.d, nullptr);
  o.mem.clearCalls();
  int64_t k = 0;
  for (const auto& [index, s] : ReadStamps(o)) EXPECT_EQ(s.dts, f.firstStamp + 400000 * k++) << index;
  EXPECT_EQ(k, 1800);
  EXPECT_EQ(o.mem.count(IoCall::Seek), 0u);
  EXPECT_EQ(o.mem.count(IoCall::Tell), 0u);
  const double span = double(f.span) / 10000000.0;
  EXPECT_NEAR(o.d->fileInfo->duration, span, std::max(0.3, span * 0.001));
}

}  // namespace
}  // namespace ormex::test

#include <fstream>
#include <iterator>

namespace ormex::test {
namespace {

// Segments ffmpeg wrote with different time stamp offsets, joined byte for
// byte (tests/data/joints/make_joints.sh): from the start each stream runs
// on without a gap; nine time seeks per stream land on that timeline, and
// the stamps after each equal those played from the start.
TEST(TimelineEndToEnd, FfmpegSegmentsJoinedAreOneTimeline) {
  for (const char* name : {"splices.ts", "wrap.ts"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(ORMEX_JOINTS_DIR) + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << "run tests/data/joints/make_joints.sh";
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    OpenedDemuxer whole(file);
    ASSERT_NE(whole.d, nullptr);
    const std::map<int64_t, Stamp> fromStart = ReadStamps(whole);
    std::map<int32_t, std::vector<int64_t>> dts;
    for (const auto& [index, s] : fromStart) dts[s.pid].push_back(s.dts);
    const ProgramInfo& program = whole.d->fileInfo->programs[0];
    std::vector<uint32_t> pids;
    for (int32_t v = 0; v < program.videoStreamCount; ++v) pids.push_back(program.videoStreams[v].pid);
    for (int32_t a = 0; a < program.audioStreamCount; ++a) pids.push_back(program.audioStreams[a].pid);
    ASSERT_EQ(pids.size(), 2u);
    for (uint32_t pid : pids) {
      const std::vector<int64_t>& d = dts[int32_t(pid)];
      ASSERT_GT(d.size(), 10u);
      for (size_t i = 1; i < d.size(); ++i) {
        // (Near the wrap a frame whose pts wrapped before its dts carries the
        // pts for both, so two stamps in a row may be equal.)
        EXPECT_GE(d[i], d[i - 1]) << "pid " << pid << " stamp " << i;
        // A PES may hold several audio frames, and a joint bridges the
        // reference's step, not each stream's own: no gap of a second.
        EXPECT_LT(d[i] - d[i - 1], 10000000) << "pid " << pid << " stamp " << i;
      }
    }

    OpenedDemuxer o(file);
    ASSERT_NE(o.d, nullptr);
    for (uint32_t pid : pids) {
      const std::vector<int64_t>& d = dts[int32_t(pid)];
      const int64_t first = d.front(), span = d.back() - d.front();
      for (int i = 0; i < 9; ++i) {
        const int64_t target = span * (2 * i + 1) / 18;
        SCOPED_TRACE(testing::Message() << "pid " << pid << " target " << target);
        const int64_t goal = first + target;
        const int64_t result = o.d->Seek(target, 1, int32_t(pid));
        EXPECT_GE(result, goal - 10000000);
        EXPECT_LE(result, goal + 2000000);
        bool sawLanding = false;
        for (const auto& [index, s] : ReadStamps(o, 80)) {
          if (s.pid == int32_t(pid) && !sawLanding) {
            EXPECT_EQ(s.dts, result);
            sawLanding = true;
          }
          ASSERT_NE(fromStart.find(index), fromStart.end()) << index;
          EXPECT_EQ(s.dts, fromStart.at(index).dts) << "packet " << index;
        }
        EXPECT_TRUE(sawLanding);
      }
    }
  }
}

}  // namespace
}  // namespace ormex::test
