// SPDX-License-Identifier: LGPL-2.1-or-later
// FindStreamByPid and StreamKindOfPid over descriptions built with Vellum.
#include <gtest/gtest.h>

#include <ormex/media_info.h>

#include "plugin/pid_lookup.h"

namespace ormex {
namespace {

constexpr uint32_t kVideo = ORMEX_MEDIA_VIDEO;
constexpr uint32_t kAudio = ORMEX_MEDIA_AUDIO;
constexpr uint32_t kH264 = 0x34363254;  // 'T264'
constexpr uint32_t kAac = 0x43414154;   // 'TAAC'
constexpr uint32_t kMp2a = 0x4132504D;  // 'MP2A'

struct Description {
  MediaFileInfo* info = MFICreate();
  ~Description() { MFIRelease(info); }
};

TEST(PidLookup, NullDescription) {
  EXPECT_EQ(FindStreamByPid(nullptr, 0x100), nullptr);
  EXPECT_EQ(StreamKindOfPid(nullptr, 0x100), 0);
  EXPECT_EQ(StreamKindOfPid(nullptr, 0xBF), 1);
}

// Program 1 (PMT 0x1000): video 0x100, audio 0x101 and 0x102, subpicture 0x120.
// Program 2 (PMT 0x1001): video 0x101 (the PID of program 1's audio), audio
// 0x100 (the PID of program 1's video) and 0x103, video 0xBF.
// Program 3 (PMT 0x1002): audio 0x104 and, in its video array, 0x104 again.
class PidLookupShared : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramInfo* p1 = MFIAddProgram(d.info, 1, 0x1000);
    MFIAddStream(p1, kVideo, 0x100, kH264);
    MFIAddStream(p1, kAudio, 0x101, kAac);
    MFIAddStream(p1, kAudio, 0x102, kMp2a);
    MFIAddSubPicStream(p1, 6, 0x120, 0x20202020);
    ProgramInfo* p2 = MFIAddProgram(d.info, 2, 0x1001);
    MFIAddStream(p2, kVideo, 0x101, kH264);
    MFIAddStream(p2, kAudio, 0x100, kAac);
    MFIAddStream(p2, kAudio, 0x103, kMp2a);
    MFIAddStream(p2, kVideo, 0xBF, kH264);
    // Added audio first: the lookup's order is by kind, not by insertion.
    ProgramInfo* p3 = MFIAddProgram(d.info, 3, 0x1002);
    MFIAddStream(p3, kAudio, 0x104, kAac);
    MFIAddStream(p3, kVideo, 0x104, kH264);
    ASSERT_EQ(d.info->programCount, 3);
  }
  Description d;
};

TEST_F(PidLookupShared, FindsTheFirstRecordInProgramThenKindOrder) {
  const ProgramInfo* p = d.info->programs;
  struct Case {
    uint32_t pid;
    const StreamInfo* want;
  };
  const Case cases[] = {
      {0x100, &p[0].videoStreams[0]},    // program 1's video beats program 2's audio
      {0x101, &p[0].audioStreams[0]},    // program 1's audio beats program 2's video
      {0x102, &p[0].audioStreams[1]},
      {0x103, &p[1].audioStreams[1]},
      {0xBF, &p[1].videoStreams[1]},
      {0x104, &p[2].videoStreams[0]},    // video before audio within a program
      {0x10100, &p[0].videoStreams[0]},  // compared as a 16-bit value
      {0x120, nullptr},                  // subpicture streams are never searched
      {0x105, nullptr},
      {0x1FFF, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindStreamByPid(d.info, c.pid), c.want) << std::hex << "pid 0x" << c.pid;
}

TEST_F(PidLookupShared, KindOfPid) {
  struct Case {
    uint32_t pid;
    int32_t want;
  };
  const Case cases[] = {
      {0x100, 2},   {0x101, 3}, {0x103, 3}, {0x104, 2},
      {0xBF, 2},     // a stream with PID 0xBF gives its own kind
      {0x120, 0},    // subpicture only
      {0x105, 0},   {0x10100, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamKindOfPid(d.info, c.pid), c.want) << std::hex << "pid 0x" << c.pid;
}

TEST(PidLookup, PrivateStream2WithoutAStream) {
  Description d;
  ProgramInfo* p = MFIAddProgram(d.info, 1, 0x1000);
  MFIAddStream(p, kVideo, 0x100, kH264);
  MFIAddSubPicStream(p, 6, 0xBF, 0x20202020);
  EXPECT_EQ(FindStreamByPid(d.info, 0xBF), nullptr);
  EXPECT_EQ(StreamKindOfPid(d.info, 0xBF), 1);
  EXPECT_EQ(StreamKindOfPid(d.info, 0x100BF), 1);  // low 16 bits
  EXPECT_EQ(StreamKindOfPid(d.info, 0x1BF), 0);
}

TEST(PidLookup, EmptyDescription) {
  Description d;
  EXPECT_EQ(FindStreamByPid(d.info, 0), nullptr);
  EXPECT_EQ(StreamKindOfPid(d.info, 0), 0);
  MFIAddProgram(d.info, 1, 0x1000);  // a program with no streams
  EXPECT_EQ(FindStreamByPid(d.info, 0x100), nullptr);
}

// The set answers exactly as FindStreamByPid does, for every transport PID.
TEST_F(PidLookupShared, StreamPidSetAgreesWithTheLookupOnEveryPid) {
  ProgramInfo* p4 = MFIAddProgram(d.info, 4, 0x1003);
  MFIAddStream(p4, kAudio, 0x1FFF, kAac);
  MFIAddStream(p4, kVideo, 0x12000, kH264);  // no transport PID is that large
  const StreamPidSet set(d.info);
  for (uint32_t pid = 0; pid < 0x2000; ++pid)
    EXPECT_EQ(set.Contains(pid), FindStreamByPid(d.info, pid) != nullptr) << pid;
  EXPECT_FALSE(set.Contains(0x120));  // a subpicture only
  EXPECT_FALSE(set.Contains(0x12000));
  EXPECT_FALSE(StreamPidSet(nullptr).Contains(0x100));
}

}  // namespace
}  // namespace ormex
