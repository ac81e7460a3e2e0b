// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile descriptions: each file gives a bounded, sane description or a
// clean failure, and the test states which. The demuxer then runs its whole
// script on it (reads, seeks, extra data) without a fault.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include "plugin/entry.h"
#include "tests/robustness/scenarios.h"

namespace ormex::test {
namespace {

Bytes H264() { return {0, 0, 0, 1, 0x09, 0xF0}; }

void Frames(TsWriter& w, uint16_t pid, uint8_t streamId, uint64_t firstPts, uint64_t step, int count,
            uint8_t extraHeaderBytes = 0) {
  for (int i = 0; i < count; ++i) {
    PesFields f;
    f.streamId = streamId;
    f.pts = (firstPts + uint64_t(i) * step) & 0x1FFFFFFFFull;
    f.extraHeaderBytes = extraHeaderBytes;
    w.Pes(pid, f, H264());
  }
}

// 250 programs (a full PAT section), each with a PMT; only programs 1-3
// carry time-stamped video.
Bytes ManyPrograms() {
  TsWriter w;
  std::vector<Program> programs;
  for (uint16_t i = 1; i <= 250; ++i) programs.push_back({i, uint16_t(0x20 + i)});
  w.Pat(programs);
  for (uint16_t i = 1; i <= 250; ++i) w.Pmt(uint16_t(0x20 + i), i, uint16_t(0x400 + i), {{0x1B, uint16_t(0x400 + i), {}}});
  for (int round = 0; round < 2; ++round)
    for (uint16_t i = 1; i <= 3; ++i) Frames(w, uint16_t(0x400 + i), 0xE0, 90000 + round * 900000, 3600, 20);
  return w.bytes();
}

// The PMT of program 1 repeats with versions 0..31 and changing streams.
Bytes RepeatingPmtVersions() {
  TsWriter w;
  w.Pat({{1, 0x100}});
  for (int round = 0; round < 3; ++round)
    for (uint8_t v = 0; v < 32; ++v)
      w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}, {0x0F, uint16_t(0x102 + v % 4), {}}}, {}, v);
  Frames(w, 0x101, 0xE0, 90000, 3600, 30);
  for (uint16_t a = 0x102; a < 0x106; ++a) Frames(w, a, 0xC0, 90000, 1920, 10);
  Frames(w, 0x101, 0xE0, 90000 + 3600 * 30, 3600, 30);
  return w.bytes();
}

// Video and audio listed on one PID, and a second program on the same PID.
Bytes SharedPids() {
  TsWriter w;
  w.Pat({{1, 0x100}, {2, 0x200}});
  w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}, {0x0F, 0x101, {}}, {0x1B, 0x101, {}}});
  w.Pmt(0x200, 2, 0x101, {{0x02, 0x101, {}}, {0x04, 0x100, {}}});
  Frames(w, 0x101, 0xE0, 90000, 3600, 60);
  return w.bytes();
}

// Audio whose PES_header_data_length is 255: each header runs into a second
// packet, so a single packet never shows its time stamp; video is plain.
Bytes LongPesHeaders() {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
  Frames(w, 0x101, 0xE0, 90000, 3600, 60);
  Frames(w, 0x102, 0xC0, 90000, 1920, 60, 250);
  return w.bytes();
}

// Time stamps whose low 32 bits are 0xFFFFFFFF (the value that means none)
// and ones that wrap past 2^32 and past 2^33.
Bytes AllOnesTimestamps() {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}});
  Frames(w, 0x101, 0xE0, 0xFFFFFFFFull, 0, 60);
  return w.bytes();
}
Bytes WrapPast2Pow32() {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}});
  Frames(w, 0x101, 0xE0, 0x100000000ull - 90000, 9000, 60);  // 6 s across 2^32
  return w.bytes();
}
Bytes WrapPast2Pow33() {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}});
  Frames(w, 0x101, 0xE0, 0x200000000ull - 90000, 9000, 60);  // 6 s across 2^33
  return w.bytes();
}

Bytes OnlySyncBytes() { return Bytes(1 << 20, 0x47); }

enum class Expect { Described, Fails };

struct HostileCase {
  const char* name;
  Bytes (*make)();
  Expect expect;
  // Checks on the description when there is one.
  void (*check)(const MediaFileInfo&);
};

std::set<uint32_t> Pids(const ProgramInfo& p) {
  std::set<uint32_t> pids;
  for (int32_t v = 0; v < p.videoStreamCount; ++v) pids.insert(p.videoStreams[v].pid);
  for (int32_t a = 0; a < p.audioStreamCount; ++a) pids.insert(p.audioStreams[a].pid);
  return pids;
}

void NoCheck(const MediaFileInfo&) {}

void ThreeTimedPrograms(const MediaFileInfo& info) {
  // Programs without time stamps are dropped; the three with video stay.
  EXPECT_EQ(info.programCount, 3);
  for (int32_t p = 0; p < info.programCount; ++p) EXPECT_EQ(info.programs[p].videoStreamCount, 1);
}

void StreamsFromThePmt(const MediaFileInfo& info) {
  ASSERT_EQ(info.programCount, 1);
  const ProgramInfo& p = info.programs[0];
  EXPECT_EQ(p.videoStreamCount, 1);
  EXPECT_LE(p.audioStreamCount, 4);  // never more than the versions listed
  for (uint32_t pid : Pids(p)) EXPECT_TRUE(pid >= 0x101 && pid <= 0x105) << pid;
}

void OnlyThePid(const MediaFileInfo& info) {
  for (int32_t p = 0; p < info.programCount; ++p) {
    EXPECT_LE(info.programs[p].videoStreamCount + info.programs[p].audioStreamCount, 3);
    for (uint32_t pid : Pids(info.programs[p])) EXPECT_EQ(pid, 0x101u);
  }
}

void VideoOnly(const MediaFileInfo& info) {
  // The probe reads time stamps packet by packet: the audio keeps none and
  // is dropped, the video is measured as usual.
  ASSERT_EQ(info.programCount, 1);
  EXPECT_EQ(info.programs[0].audioStreamCount, 0);
  ASSERT_EQ(info.programs[0].videoStreamCount, 1);
  EXPECT_NEAR(info.duration, 59 * 3600 / 90000.0, 1e-6);
}

void WrappedDuration(const MediaFileInfo& info) { EXPECT_NEAR(info.duration, 59 * 9000 / 90000.0, 1e-6); }

const HostileCase kCases[] = {
    {"ManyPrograms", &ManyPrograms, Expect::Described, &ThreeTimedPrograms},
    {"RepeatingPmtVersions", &RepeatingPmtVersions, Expect::Described, &StreamsFromThePmt},
    {"SharedPids", &SharedPids, Expect::Described, &OnlyThePid},
    {"LongPesHeaders", &LongPesHeaders, Expect::Described, &VideoOnly},
    // Every time stamp reads as "none": no stream keeps one, nothing is left.
    {"AllOnesTimestamps", &AllOnesTimestamps, Expect::Fails, &NoCheck},
    {"WrapPast2Pow32", &WrapPast2Pow32, Expect::Described, &WrappedDuration},
    {"WrapPast2Pow33", &WrapPast2Pow33, Expect::Described, &WrappedDuration},
    // Packets of PID 0x747 without payload: no table, no stream.
    {"OnlySyncBytes", &OnlySyncBytes, Expect::Fails, &NoCheck},
};

class Hostile : public testing::TestWithParam<HostileCase> {};

INSTANTIATE_TEST_SUITE_P(Files, Hostile, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Hostile, SaneDescriptionOrCleanFailure) {
  const Bytes bytes = GetParam().make();
  MemoryIo mem(bytes);
  MediaFileInfo* info = Quietly([&] { return GetFileInfo(mem.io()); });
  EXPECT_EQ(mem.readMode(), 7);
  // Bounded: a few passes over a small file at most.
  EXPECT_LT(mem.calls().size(), size_t(2000000));
  if (GetParam().expect == Expect::Fails) {
    EXPECT_EQ(info, nullptr);
  } else {
    ASSERT_NE(info, nullptr);
    GetParam().check(*info);
  }
  MFIRelease(info);

  MemoryIo demux(bytes);
  const Outcome o = DemuxScenario(demux, GetParam().name);
  EXPECT_EQ(o.opened, GetParam().expect == Expect::Described);
}

}  // namespace
}  // namespace ormex::test
