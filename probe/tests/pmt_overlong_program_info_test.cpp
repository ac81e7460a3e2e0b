// SPDX-License-Identifier: LGPL-2.1-or-later
// A PMT whose program_info_length (4095) runs far past its short section,
// with a correct CRC_32: the probe describes exactly what the sections hold
// and prints only the program descriptor that lies inside the section. Under
// the sanitizer build, whose libdvbpsi is instrumented too, any read past the
// section is reported.
#include "probe/tests/probe_fixture.h"

namespace ormex::test {
namespace {

class OverlongProgramInfoTest : public ProbeTest, public testing::WithParamInterface<int> {};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Program 2's section: PCR_PID, program_info_length 4095, a CA descriptor,
// then what would be an MPEG audio entry on 0x201 after a well-formed
// descriptor loop; 29 bytes in all.
Bytes OverlongProgramInfoPmt() {
  Bytes s = MakePmtSection(2, 0x201, {{0x03, 0x201, {}}}, {0x09, 0x04, 0x06, 0x04, 0xE1, 0x23});
  s[10] = 0xFF;  // reserved bits and the top of program_info_length
  s[11] = 0xFF;
  s.resize(s.size() - 4);
  const uint32_t crc = Crc32Mpeg(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(crc >> shift));
  return s;
}

TEST_P(OverlongProgramInfoTest, DescribesExactlyTheStreamsTheSectionsHold) {
  TsWriter w(GetParam());
  w.Pat({{1, 0x100}, {2, 0x200}});
  w.Pmt(0x100, 1, 0x101, VideoAndAudio());
  w.Psi(0x200, OverlongProgramInfoPmt());
  for (uint64_t pts : {900000, 990000}) {
    TimedPes(w, 0x101, 0xE0, pts, {0, 0, 0, 1, 9});
    TimedPes(w, 0x102, 0xC0, pts, {0xFF, 0xF1, 0x50, 0x80});
    Nulls(w, 20);
  }

  int32_t packetSize = 0;
  auto info = Probe(w.bytes(), &packetSize);
  ASSERT_TRUE(info);
  EXPECT_EQ(packetSize, GetParam());
  // Program 2's section holds no elementary stream: the program has nothing
  // to describe and is dropped; program 1 keeps its video and audio.
  ASSERT_EQ(info->programCount, 1);
  const ProgramInfo& p = info->programs[0];
  EXPECT_EQ(p.programNumber, 1u);
  ASSERT_EQ(p.videoStreamCount, 1);
  EXPECT_EQ(p.videoStreams[0].pid, 0x101u);
  EXPECT_EQ(p.videoStreams[0].fourCC, kFourCCT264);
  ASSERT_EQ(p.audioStreamCount, 1);
  EXPECT_EQ(p.audioStreams[0].pid, 0x102u);

  // Both tables printed; of program 2's descriptors only the CA one in the
  // section, and no stream line for it.
  EXPECT_EQ(Count(printed, "New active PMT"), 2u);
  EXPECT_NE(printed.find("program_number : 2"), std::string::npos);
  EXPECT_EQ(Count(printed, " * descriptor : "), 1u);
  EXPECT_NE(printed.find(" * descriptor : CA (0x9) SysID 0x604\r\n"), std::string::npos);
  EXPECT_EQ(printed.find("@ 0x201"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Units, OverlongProgramInfoTest, testing::Values(188, 192, 204));

}  // namespace
}  // namespace ormex::test
