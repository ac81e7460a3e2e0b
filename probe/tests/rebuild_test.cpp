// SPDX-License-Identifier: LGPL-2.1-or-later
// Rebuilds carry every kept record byte for byte into a new description.
#include <cstring>
#include "probe/probe_context.h"
#include "probe/tests/probe_fixture.h"

namespace ormex::test {
namespace {

// Builds a description of four programs, passes it to one of two rebuild functions and compares
// the result with copies taken beforehand. Stream and subpicture records are filled with a byte
// pattern, so a rebuild that copied only some known fields would fail the memcmp. SetUp takes the
// copies last, once the values are in place, and after the rebuild the tests read only those
// copies and the new description.
void Scribble(void* record, size_t size, uint8_t seed) {
  auto* b = static_cast<uint8_t*>(record);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7);
}

// The pattern covers the whole record, so it has to go in before the fields that need known
// values. Its seed is the low byte of the PID: 0x101 gives 1, 8, 15 and so on, while 0x302 starts
// at 2.
StreamInfo* Add(ProgramInfo* p, uint32_t type, uint32_t pid, double duration) {
  StreamInfo* s = MFIAddStream(p, type, pid, 0);
  Scribble(s, sizeof(StreamInfo), uint8_t(pid));
  s->mediaType = type;
  s->pid = pid;
  s->fourCC = 0x31323334 + pid;
  s->duration = duration;
  return s;
}

// Only the reserved bytes are scribbled, which leaves the other fields as MFIAddSubPicStream set
// them.
void AddSubPicture(ProgramInfo* p, uint32_t pid) {
  SubPicStreamInfo* s = MFIAddSubPicStream(p, 5, pid, 0x44444444);
  Scribble(s->reserved, sizeof(s->reserved), uint8_t(pid));
}

class RebuildTest : public testing::Test {
 protected:
  // Program 1: video 0x101 (first time stamp), audio 0x102 (none yet), a
  // subpicture. Program 2: no video or audio, a subpicture. Program 3:
  // audio 0x302 (0.0005 s) only. Program 4: audio 0x402 (12.5 s).
  void SetUp() override {
    old = MFICreate();
    old->containerFourCC = kFourCCTs;
    old->duration = 3.5;
    old->bitRate = 777;
    // The size is in bytes and includes the terminator: 17 char16_t units, 34 bytes.
    std::memcpy(old->formatName, u"Transport Stream", sizeof(u"Transport Stream"));
    std::memcpy(old->formatDescription, u"desc", sizeof(u"desc"));
    ProgramInfo* p = MFIAddProgram(old, 1, 0x100);
    // A negative duration holds a first time stamp as -(stamp + 1), so -901.0 stands for stamp
    // 900; 0.0 below means none was found.
    Add(p, 2, 0x101, -901.0);
    Add(p, 3, 0x102, 0.0);
    AddSubPicture(p, 0x105);
    p = MFIAddProgram(old, 2, 0x200);
    AddSubPicture(p, 0x205);
    p = MFIAddProgram(old, 3, 0x300);
    Add(p, 3, 0x302, 0.0005);
    p = MFIAddProgram(old, 4, 0x400);
    Add(p, 3, 0x402, 12.5);
    for (int i = 0; i < old->programCount; ++i) {
      old->programs[i].duration = 1.5 * i;
      old->programs[i].bitRate = 1000 + i;
      // Nonzero on purpose: ExpectCarried demands 0 afterwards, so a rebuild that carried this
      // field over would fail.
      old->programs[i].firstAudioPid = 0x55;
      saved.push_back(Copy(old->programs[i]));
    }
  }
  // Releases the rebuilt description only; each test gives old to a rebuild and does not use it
  // again.
  void TearDown() override { MFIRelease(rebuilt); }

  // The streams are copied into vectors of their own, so comparisons do not depend on the old
  // description's arrays.
  struct SavedProgram {
    ProgramInfo program;
    std::vector<StreamInfo> video, audio;
    std::vector<SubPicStreamInfo> subs;
  };
  static SavedProgram Copy(const ProgramInfo& p) {
    return {p, {p.videoStreams, p.videoStreams + p.videoStreamCount},
            {p.audioStreams, p.audioStreams + p.audioStreamCount},
            {p.subPicStreams, p.subPicStreams + p.subPicStreamCount}};
  }

  // The video and audio lists hold indices into the saved streams, in the order expected after the
  // rebuild; an empty list means none may remain. A failed ASSERT leaves only this helper, before
  // the loops index past a wrong count.
  void ExpectCarried(const ProgramInfo& now, const SavedProgram& was, std::vector<int> video, std::vector<int> audio,
                     bool subs) {
    EXPECT_EQ(now.programNumber, was.program.programNumber);
    EXPECT_EQ(now.pmtPid, was.program.pmtPid);
    EXPECT_EQ(now.duration, was.program.duration);
    EXPECT_EQ(now.bitRate, was.program.bitRate);
    EXPECT_EQ(now.firstAudioPid, 0u);
    ASSERT_EQ(now.videoStreamCount, int32_t(video.size()));
    ASSERT_EQ(now.audioStreamCount, int32_t(audio.size()));
    for (size_t i = 0; i < video.size(); ++i)
      EXPECT_EQ(std::memcmp(&now.videoStreams[i], &was.video[size_t(video[i])], sizeof(StreamInfo)), 0);
    for (size_t i = 0; i < audio.size(); ++i)
      EXPECT_EQ(std::memcmp(&now.audioStreams[i], &was.audio[size_t(audio[i])], sizeof(StreamInfo)), 0);
    ASSERT_EQ(now.subPicStreamCount, subs ? int32_t(was.subs.size()) : 0);
    for (int i = 0; i < now.subPicStreamCount; ++i)
      EXPECT_EQ(std::memcmp(&now.subPicStreams[i], &was.subs[size_t(i)], sizeof(SubPicStreamInfo)), 0);
  }

  void ExpectHeaderCarried() {
    EXPECT_EQ(rebuilt->containerFourCC, kFourCCTs);
    EXPECT_EQ(rebuilt->duration, 3.5);
    EXPECT_EQ(rebuilt->bitRate, 777);
    EXPECT_EQ(Text(rebuilt->formatName), u"Transport Stream");
    EXPECT_EQ(Text(rebuilt->formatDescription), u"desc");
  }

  MediaFileInfo* old = nullptr;
  MediaFileInfo* rebuilt = nullptr;
  std::vector<SavedProgram> saved;
};

TEST_F(RebuildTest, FirstRebuildDropsProgramsWithoutVideoOrAudio) {
  rebuilt = DropProgramsWithoutStreams(old);
  ExpectHeaderCarried();
  ASSERT_EQ(rebuilt->programCount, 3);
  ExpectCarried(rebuilt->programs[0], saved[0], {0}, {0}, true);
  // Indices into saved follow the old order, so with program 2 gone, program 3 moves up to slot 1
  // but is still saved[2].
  ExpectCarried(rebuilt->programs[1], saved[2], {}, {0}, true);
  ExpectCarried(rebuilt->programs[2], saved[3], {}, {0}, true);
}

TEST_F(RebuildTest, SecondRebuildKeepsStreamsWithATimestamp) {
  rebuilt = DropStreamsWithoutTimestamps(old);
  ExpectHeaderCarried();
  // Program 1 keeps its video and subpicture; program 3's 0.5 ms is not
  // enough, so it is gone with all it holds.
  ASSERT_EQ(rebuilt->programCount, 2);
  ExpectCarried(rebuilt->programs[0], saved[0], {0}, {}, true);
  ExpectCarried(rebuilt->programs[1], saved[3], {}, {0}, true);
}

}  // namespace
}  // namespace ormex::test
