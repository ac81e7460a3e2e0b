// SPDX-License-Identifier: LGPL-2.1-or-later
// What a PMT entry is described as: its stream_type, its descriptors, its
// registration and the program's 'HDMV' registration, through the PMT
// callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ts/fourcc.h"
#include "ts/psi_handlers.h"

namespace ormex {
namespace {

using Bytes = std::vector<uint8_t>;

// The length byte has no field of its own. The test takes it from data.size() cast to uint8_t, so
// data must stay within 255 bytes.
struct Descriptor {
  uint8_t tag;
  Bytes data;
};

// Tag 0x05 is the registration descriptor, whose first four payload bytes are the format
// identifier. Rows place this same value in the program's list or in the entry's own list, since
// either place has to unlock the Blu-ray types.
const Descriptor kHdmv{0x05, {'H', 'D', 'M', 'V', 0xFF, 0x1B, 0x67, 0x3F}};

// One PMT with a single entry, and the stream expected from it. A row expects no stream when
// fourCC or kind is 0. Its name and description are then not compared, so they may be nullptr.
struct Case {
  const char* what;
  uint8_t type;
  std::vector<Descriptor> es;
  std::vector<Descriptor> program;
  uint32_t fourCC;  // 0: not described
  // 2 looks for the stream in the program's video list, 3 in its audio list.
  uint32_t kind;
  const char16_t* name;
  const char16_t* description;
  // Rows that leave this out expect 0, the count for a stream whose descriptors give no channels.
  // The Opus rows set it: the byte after 0x80 gives 6 for 0x06 and 3 for 0x83.
  int32_t channels = 0;
};

// Each row gets its own MediaFileInfo and PMT, goes once through OnPmtDecoded, and is judged by
// the stream lists the callback leaves in the program. No packets are parsed, so a failure points
// at the describing step and not at the section decoder.
TEST(StreamCodecs, TypeDescriptorsAndRegistrationName) {
  const Case cases[] = {
      // Types that name their codec.
      {"HEVC", 0x24, {}, {}, kFourCCT265, 2, u"HEVC Video", u"H.265/HEVC Video"},
      {"VVC", 0x33, {}, {}, kFourCCT266, 2, u"VVC Video", u"H.266/VVC Video"},
      {"LATM", 0x11, {}, {}, kFourCCLatm, 3, u"AAC LATM Audio", u"AAC Audio (LATM)"},
      {"MPEG-H", 0x2D, {}, {}, kFourCCMhm1, 3, u"MPEG-H Audio", u"MPEG-H 3D Audio"},
      {"E-AC-3 (ATSC)", 0x87, {}, {}, kFourCCTac3, 3, u"E-AC-3 Audio", u"E-AC-3 Audio"},
      {"AC-3 stays", 0x81, {}, {}, kFourCCTac3, 3, u"AC3 Audio", u"AC-3 Audio"},
      {"DTS stays", 0x8A, {}, {}, kFourCCDts, 3, u"DTS Audio", u"DTS Audio"},
      // 0x06 with a DVB descriptor or a registration.
      {"DVB AC-3", 0x06, {{0x6A, {0x00}}}, {}, kFourCCTac3, 3, u"AC3 Audio", u"AC-3 Audio"},
      {"DVB E-AC-3", 0x06, {{0x0A, {'e', 'n', 'g', 0}}, {0x7A, {0x00}}}, {}, kFourCCTac3, 3, u"E-AC-3 Audio",
       u"E-AC-3 Audio"},
      {"DVB DTS", 0x06, {{0x7B, {0x00, 0x00, 0x00, 0x00, 0x00}}}, {}, kFourCCDts, 3, u"DTS Audio", u"DTS Audio"},
      {"DVB AC-4", 0x06, {{0x7F, {0x15, 0x00}}}, {}, kFourCCAc4, 3, u"AC-4 Audio", u"AC-4 Audio"},
      {"DVB DTS-HD", 0x06, {{0x7F, {0x0E, 0x00}}}, {}, kFourCCDtsh, 3, u"DTS-HD Audio", u"DTS-HD Audio"},
      {"Opus with its channels", 0x06, {{0x05, {'O', 'p', 'u', 's'}}, {0x7F, {0x80, 0x06}}}, {}, kFourCCOpus, 3,
       u"Opus Audio", u"Opus Audio", 6},
      {"Opus, channels for the stream to tell", 0x06, {{0x05, {'O', 'p', 'u', 's'}}}, {}, kFourCCOpus, 3,
       u"Opus Audio", u"Opus Audio", 0},
      {"Opus without mapping", 0x06, {{0x05, {'O', 'p', 'u', 's'}}, {0x7F, {0x80, 0x83}}}, {}, kFourCCOpus, 3,
       u"Opus Audio", u"Opus Audio", 3},
      {"HEVC registration", 0x06, {{0x05, {'H', 'E', 'V', 'C'}}}, {}, kFourCCT265, 2, u"HEVC Video",
       u"H.265/HEVC Video"},
      {"other extension", 0x06, {{0x7F, {0x06, 0x00}}}, {}, kFourCCNone, 0,
       u"ISO/IEC 13818-1 Private PES data packets", u"ISO/IEC 13818-1 Private PES data packets"},
      {"truncated registration", 0x06, {{0x05, {'O', 'p'}}}, {}, kFourCCNone, 0,
       u"ISO/IEC 13818-1 Private PES data packets", u"ISO/IEC 13818-1 Private PES data packets"},
      // Blu-ray types only under 'HDMV', on the program or on the entry.
      {"LPCM", 0x80, {}, {kHdmv}, kFourCCLpcm, 3, u"LPCM Audio", u"Blu-ray LPCM Audio"},
      {"AC-3 under HDMV", 0x81, {}, {kHdmv}, kFourCCTac3, 3, u"AC3 Audio", u"AC-3 Audio"},
      {"DTS", 0x82, {}, {kHdmv}, kFourCCDts, 3, u"DTS Audio", u"DTS Audio"},
      {"TrueHD", 0x83, {}, {kHdmv}, kFourCCTrhd, 3, u"TrueHD Audio", u"Dolby TrueHD Audio"},
      {"E-AC-3", 0x84, {}, {kHdmv}, kFourCCTac3, 3, u"E-AC-3 Audio", u"E-AC-3 Audio"},
      {"DTS-HD HRA", 0x85, {}, {kHdmv}, kFourCCDtsh, 3, u"DTS-HD Audio", u"DTS-HD High Resolution Audio"},
      {"DTS-HD MA", 0x86, {}, {kHdmv}, kFourCCDtsh, 3, u"DTS-HD MA Audio", u"DTS-HD Master Audio"},
      {"secondary E-AC-3", 0xA1, {}, {kHdmv}, kFourCCTac3, 3, u"E-AC-3 Audio", u"E-AC-3 Secondary Audio"},
      {"secondary DTS-HD", 0xA2, {}, {kHdmv}, kFourCCDtsh, 3, u"DTS-HD Audio", u"DTS-HD Secondary Audio"},
      {"HDMV on the entry", 0x83, {kHdmv}, {}, kFourCCTrhd, 3, u"TrueHD Audio", u"Dolby TrueHD Audio"},
      {"H.264 under HDMV", 0x1B, {}, {kHdmv}, kFourCCT264, 2, u"H.264 Video", u"H.264 Video"},
      {"VC-1 under HDMV", 0xEA, {}, {kHdmv}, kFourCCTvc1, 2, u"VC1 Video", u"Microsoft VC1 Video"},
      {"0x83 without HDMV", 0x83, {}, {}, 0, 0, nullptr, nullptr},
      {"0x80 under another registration", 0x80, {}, {{0x05, {'C', 'U', 'E', 'I'}}}, 0, 0, nullptr, nullptr},
      {"PGS under HDMV", 0x90, {}, {kHdmv}, 0, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaFileInfo* m = MFICreate();
    // The program number 1 matches the one given to the PMT below; 0x100 is the PMT's own PID,
    // distinct from the entry's 0x101.
    ProgramInfo* p = MFIAddProgram(m, 1, 0x100);
    dvbpsi_pmt_t* pmt = dvbpsi_pmt_new(1, 0, true, 0x101);
    for (const Descriptor& d : c.program)
      dvbpsi_pmt_descriptor_add(pmt, d.tag, uint8_t(d.data.size()), const_cast<uint8_t*>(d.data.data()));
    // The entry has to exist before its descriptors, which are attached through the returned
    // pointer. Those added above belong to the program as a whole.
    dvbpsi_pmt_es_t* es = dvbpsi_pmt_es_add(pmt, c.type, 0x101);
    for (const Descriptor& d : c.es)
      dvbpsi_pmt_es_descriptor_add(es, d.tag, uint8_t(d.data.size()), const_cast<uint8_t*>(d.data.data()));
    // The callback prints the PMT. The text is swallowed here to keep the test log readable;
    // PrintoutKeepsTheListedTypesNames checks it.
    testing::internal::CaptureStdout();
    OnPmtDecoded(m, pmt);
    testing::internal::GetCapturedStdout();
    // Fetched again from m, so the checks do not depend on the pointer obtained before the
    // callback ran.
    p = &m->programs[0];
    const StreamInfo* s = c.kind == 2 ? p->videoStreams : p->audioStreams;
    const int32_t count = c.kind == 2 ? p->videoStreamCount : p->audioStreamCount;
    // Both counts are added, so an entry that wrongly landed in either list fails the row,
    // whatever list s points to.
    if (c.fourCC == 0 || c.kind == 0) {
      EXPECT_EQ(p->videoStreamCount + p->audioStreamCount, 0);
    } else {
      // Must stop the test on a mismatch, because the lines below read the first element through
      // s.
      ASSERT_EQ(count, 1);
      EXPECT_EQ(s->mediaType, c.kind);
      EXPECT_EQ(s->pid, 0x101u);
      EXPECT_EQ(s->fourCC, c.fourCC);
      // Wrapping in std::u16string compares the text up to its terminator instead of two
      // addresses.
      EXPECT_EQ(std::u16string(s->codecName), c.name);
      EXPECT_EQ(std::u16string(s->codecDescription), c.description);
      EXPECT_EQ(s->channels, c.channels);
      // A PMT carries no time stamps, so the start time must still be -1 at this point.
      EXPECT_EQ(s->startTime, -1);
    }
    MFIRelease(m);
  }
}

// Describing an entry from its descriptors must not change what is printed for it. Type 0x24
// becomes a video stream yet prints as reserved, and 0x06 with an E-AC-3 descriptor becomes an
// audio stream yet prints as private PES data.
TEST(StreamCodecs, PrintoutKeepsTheListedTypesNames) {
  // The printout's last column is the plain table's name of the listed type.
  MediaFileInfo* m = MFICreate();
  MFIAddProgram(m, 1, 0x100);
  dvbpsi_pmt_t* pmt = dvbpsi_pmt_new(1, 0, true, 0x101);
  dvbpsi_pmt_es_add(pmt, 0x24, 0x101);
  dvbpsi_pmt_es_t* eac3 = dvbpsi_pmt_es_add(pmt, 0x06, 0x102);
  uint8_t flags[] = {0x00};
  // Tag 0x7A is what turns this private entry into an audio stream, as in the "DVB E-AC-3" row
  // above.
  dvbpsi_pmt_es_descriptor_add(eac3, 0x7A, sizeof(flags), flags);
  testing::internal::CaptureStdout();
  OnPmtDecoded(m, pmt);
  const std::string printed = testing::internal::GetCapturedStdout();
  // Nothing stands between the tab and the line end, because the plain table has no row for 0x24.
  // The PID is printed in hex and in decimal: 0x101 is 257.
  EXPECT_NE(printed.find("    | 0x24 (ISO/IEC 13818-1 reserved) @ 0x101 (257) \t\n"), std::string::npos);
  EXPECT_NE(printed.find("    | 0x06 (ISO/IEC 13818-1 Private PES data packets) @ 0x102 (258) "
                         "\tISO/IEC 13818-1 Private PES data packets\n"),
            std::string::npos);
  // Shows that both entries were described in the same call that printed the plain names.
  EXPECT_EQ(m->programs[0].videoStreamCount, 1);
  EXPECT_EQ(m->programs[0].audioStreamCount, 1);
  MFIRelease(m);
}

}  // namespace
}  // namespace ormex
