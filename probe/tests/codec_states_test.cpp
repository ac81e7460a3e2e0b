// SPDX-License-Identifier: LGPL-2.1-or-later
// Codec states of the codecs beyond the plain stream-type table, E-AC-3
// streams whose frames start with an AC-3 core, and layer III under the
// MPEG audio stream types.
#include "probe/tests/probe_fixture.h"

namespace ormex::test {
namespace {

// Checks how the probe names and inspects a codec from the PMT's stream type, its descriptors and
// the payload. Each test has OneStream build a one-program stream in memory, runs it through the
// fixture's Probe and compares the description that comes back. The first two tests also read the
// inspection calls recorded by the fixture, which must be cleared between probes of one test.
class CodecStatesTest : public ProbeTest {};

// Goes into the PMT's program descriptors, not an entry's own, and gives types such as 0x80, 0x83
// and 0x86 their Blu-ray meaning.
const Bytes kHdmvRegistration = {0x05, 0x04, 'H', 'D', 'M', 'V'};

Bytes OneStream(const EsEntry& e, uint8_t streamId, const Bytes& payload, const Bytes& programDescriptors = {}) {
  TsWriter w;
  w.Pat({{1, 0x100}});
  w.Pmt(0x100, 1, e.pid, {e}, programDescriptors);
  TimedPes(w, e.pid, streamId, 900000, payload);
  // 150 packets of 188 bytes make 28200, so the file outruns the 20480 bytes of the stride search.
  Nulls(w, 150);
  TimedPes(w, e.pid, streamId, 1800000, payload);
  return w.bytes();
}

TEST_F(CodecStatesTest, NewCodecsAreInspectedWithAStateOfTheirOwn) {
  struct Case {
    const char* what;
    // Type 0x06 is plain private data, so AC-4 and Opus need their descriptor here to be told
    // apart.
    EsEntry entry;
    bool hdmv;
    bool video;
    uint32_t fourCC;
  } const cases[] = {
      {"HEVC", {0x24, 0x101, {}}, false, true, kFourCCT265},
      {"VVC", {0x33, 0x101, {}}, false, true, kFourCCT266},
      {"LATM", {0x11, 0x101, {}}, false, false, kFourCCLatm},
      {"MPEG-H", {0x2D, 0x101, {}}, false, false, kFourCCMhm1},
      {"AC-4", {0x06, 0x101, {0x7F, 0x02, 0x15, 0x00}}, false, false, kFourCCAc4},
      {"Opus", {0x06, 0x101, {0x05, 0x04, 'O', 'p', 'u', 's'}}, false, false, kFourCCOpus},
      {"DTS-HD MA", {0x86, 0x101, {}}, true, false, kFourCCDtsh},
      {"TrueHD", {0x83, 0x101, {}}, true, false, kFourCCTrhd},
      {"LPCM", {0x80, 0x101, {}}, true, false, kFourCCLpcm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses PID 0x101; calls left from the case before would break the count of one.
    record.calls.clear();
    // The payload is the same for all codecs and fits none in particular, so the answer has to
    // come from the PMT.
    auto info = Probe(OneStream(c.entry, c.video ? 0xE0 : 0xBD, {0x00, 0x00, 0x01, 0x00},
                                c.hdmv ? kHdmvRegistration : Bytes{}));
    ASSERT_TRUE(info);
    const auto inspections = InspectionsOf(0x101);
    ASSERT_EQ(inspections.size(), 1u);
    EXPECT_EQ(inspections[0].video, c.video);
    EXPECT_EQ(inspections[0].fourCC, c.fourCC);
    EXPECT_TRUE(inspections[0].withState);
    // A state made for another codec would pass the check above but not this one.
    EXPECT_EQ(inspections[0].stateFourCC, c.fourCC);
    const auto finals = FinalCalls();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].video, c.video);
    EXPECT_EQ(finals[0].fourCC, c.fourCC);
  }
}

TEST_F(CodecStatesTest, Eac3WithAnAc3CoreKeepsTac3AndItsState) {
  // Blu-ray E-AC-3 (0x84): an AC-3 core frame (bsid 8) first.
  const Bytes core = {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0x00};
  // The top five bits of byte 5 hold bsid: 0x40 >> 3 = 8, plain AC-3. Type 0x84 must still win
  // over that.
  auto info = Probe(OneStream({0x84, 0x101, {}}, 0xFD, core, kHdmvRegistration));
  ASSERT_TRUE(info);
  const StreamInfo& s = info->programs[0].audioStreams[0];
  EXPECT_EQ(s.fourCC, kFourCCTac3);
  EXPECT_EQ(Text(s.codecName), u"E-AC-3 Audio");
  const auto inspections = InspectionsOf(0x101);
  ASSERT_EQ(inspections.size(), 1u);
  EXPECT_EQ(inspections[0].fourCC, kFourCCTac3);
  EXPECT_TRUE(inspections[0].withState);

  // The same frame under 0x81 is AC-3, as ever.
  record.calls.clear();
  // No HDMV registration this time. The assignment replaces the description s refers to, so s must
  // not be used after it.
  info = Probe(OneStream({0x81, 0x101, {}}, 0xBD, core));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->programs[0].audioStreams[0].fourCC, kFourCCAc3);
}

// The second header byte holds the layer in bits 2 and 1: 0xFB and 0xF3 give 01, layer III, while
// 0xFD gives 10, layer II. A third byte of 0x00 has bitrate index 0, free format.
TEST_F(CodecStatesTest, LayerThreeUnderMpegAudioTypesIsNamedSo) {
  struct Case {
    const char* what;
    uint8_t type;
    Bytes payload;
    uint32_t fourCC;
    const char16_t* name;
    const char16_t* description;
  } const cases[] = {
      {"layer III under 0x03", 0x03, {0xFF, 0xFB, 0x90, 0x44}, kFourCCMp1a, u"MP3 Audio", u"ISO/IEC 11172 Audio"},
      {"layer III under 0x04", 0x04, {0xFF, 0xF3, 0x64, 0x44}, kFourCCMp2a, u"MP3 Audio",
       u"ISO/IEC 13818-3 Audio"},
      {"layer II under 0x03", 0x03, {0xFF, 0xFD, 0x90, 0x44}, kFourCCMp1a, u"MPEG-1 Audio",
       u"ISO/IEC 11172 Audio"},
      {"free-format layer III is no proof", 0x03, {0xFF, 0xFB, 0x00, 0x44}, kFourCCMp1a, u"MPEG-1 Audio",
       u"ISO/IEC 11172 Audio"},
      {"header past the start is no proof", 0x04, {0x00, 0xFF, 0xFB, 0x90}, kFourCCMp2a, u"MPEG-2 Audio",
       u"ISO/IEC 13818-3 Audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = Probe(OneStream({c.type, 0x101, {}}, 0xC0, c.payload));
    ASSERT_TRUE(info);
    const StreamInfo& s = info->programs[0].audioStreams[0];
    // The layer changes the codec name alone; fourCC and description follow the stream type.
    EXPECT_EQ(s.fourCC, c.fourCC);
    EXPECT_EQ(Text(s.codecName), c.name);
    EXPECT_EQ(Text(s.codecDescription), c.description);
  }
}

}  // namespace
}  // namespace ormex::test
