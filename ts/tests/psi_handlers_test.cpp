// SPDX-License-Identifier: LGPL-2.1-or-later
// PAT and PMT callbacks: exact printouts, the programs and streams they add,
// and the packet check made before libdvbpsi sees a packet.
#include "ts/psi_handlers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ts_writer.h"
#include "ts/fourcc.h"

namespace ormex {
namespace {

using test::Bytes;
using test::TsWriter;

// Owns one MediaFileInfo for the length of a test. The destructor releases it on the way out, also
// when a failed ASSERT returns early, so the strings and stream entries read through it are valid
// only while this object lives.
class Description {
 public:
  Description() : info_(MFICreate()) {}
  ~Description() { MFIRelease(info_); }
  MediaFileInfo* get() { return info_; }
  MediaFileInfo* operator->() { return info_; }

 private:
  MediaFileInfo* info_;
};

// Pushes every checked packet of the writer's output into a decoder.
void PushAll(dvbpsi_t* handle, const TsWriter& w) {
  // Steps in whole 188-byte packets, so the writer must run at that stride; a shorter tail is
  // never read. A packet that fails the check is skipped rather than ending the loop, so those
  // after it still reach the decoder.
  const Bytes& b = w.bytes();
  for (size_t at = 0; at + 188 <= b.size(); at += 188) {
    uint8_t* packet = const_cast<uint8_t*>(b.data() + at);
    if (SafeForDvbpsi(packet)) dvbpsi_packet_push(handle, packet);
  }
}

// Copies the text up to its terminating zero, so that EXPECT_EQ compares characters and not the
// addresses of two arrays.
std::u16string Wide(const char16_t* s) { return std::u16string(s); }

TEST(OnPatDecoded, PrintsEveryEntryAndAddsRealPrograms) {
  // PAT through libdvbpsi: network PID 0x10, programs 1 and 2.
  TsWriter w;
  w.Pat({{0, 0x10}, {1, 0x100}, {2, 0x200}}, 5, 3);
  Description m;
  dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  // The last argument comes back as the callback's user data, which is how OnPatDecoded knows
  // where to add programs.
  ASSERT_TRUE(dvbpsi_pat_attach(handle, OnPatDecoded, m.get()));
  // The callback runs inside dvbpsi_packet_push, so capturing around PushAll takes in its whole
  // printout.
  testing::internal::CaptureStdout();
  PushAll(handle, w);
  std::string printed = testing::internal::GetCapturedStdout();
  // The decoder has to be detached before the handle is deleted; libdvbpsi expects a handle
  // without a decoder in dvbpsi_delete.
  dvbpsi_pat_detach(handle);
  dvbpsi_delete(handle);

  EXPECT_EQ(printed,
            "\n"
            "New PAT\n"
            "  transport_stream_id : 5\n"
            "  version_number      : 3\n"
            "    | program_number @ [NIT|PMT]_PID\n"
            "    |              0 @ 0x10 (16)\n"
            "    |              1 @ 0x100 (256)\n"
            "    |              2 @ 0x200 (512)\n"
            "  active              : 1\n");
  // Three entries are printed but two are added: program_number 0 carries the network PID and is
  // no program. ASSERT stops here on a wrong count, before the entries are indexed.
  ASSERT_EQ(m->programCount, 2);
  EXPECT_EQ(m->programs[0].programNumber, 1u);
  EXPECT_EQ(m->programs[0].pmtPid, 0x100u);
  EXPECT_EQ(m->programs[1].programNumber, 2u);
  EXPECT_EQ(m->programs[1].pmtPid, 0x200u);
}

// A PMT for program 1 built in memory and handed straight to the callback.
dvbpsi_pmt_t* SamplePmt(uint16_t programNumber) {
  dvbpsi_pmt_t* pmt = dvbpsi_pmt_new(programNumber, 4, true, 0x1011);
  dvbpsi_pmt_es_add(pmt, 0x1B, 0x1011);
  // Type 0x06 only says private PES data, so the descriptors have to tell the codec. The language
  // descriptor comes first, which makes the handler look past it to find tag 0x6A.
  dvbpsi_pmt_es_t* ac3 = dvbpsi_pmt_es_add(pmt, 0x06, 0x1100);
  uint8_t language[] = {'e', 'n', 'g', 0};
  dvbpsi_pmt_es_descriptor_add(ac3, 0x0A, sizeof(language), language);
  uint8_t ac3Flags[] = {0x00};
  dvbpsi_pmt_es_descriptor_add(ac3, 0x6A, sizeof(ac3Flags), ac3Flags);
  // The same stream_type as the AC-3 entry, with a teletext descriptor instead: it is printed but
  // must add no stream.
  dvbpsi_pmt_es_t* teletext = dvbpsi_pmt_es_add(pmt, 0x06, 0x1200);
  uint8_t page[] = {'e', 'n', 'g', 0x09, 0x00};
  dvbpsi_pmt_es_descriptor_add(teletext, 0x56, sizeof(page), page);
  dvbpsi_pmt_es_add(pmt, 0x11, 0x1300);
  // The first two bytes are the CA system ID, high byte first: 0x06, 0x04 prints as SysID 0x604.
  uint8_t ca[] = {0x06, 0x04, 0xE1, 0x00};
  dvbpsi_pmt_descriptor_add(pmt, 0x09, sizeof(ca), ca);
  uint8_t iod[] = {0x10, 0x01};
  dvbpsi_pmt_descriptor_add(pmt, 0x1D, sizeof(iod), iod);
  // One byte is too short for the 16-bit system ID. The expected line shows SysID 0x0, not 0x17
  // joined with a byte from past the descriptor.
  uint8_t shortCa[] = {0x17};
  dvbpsi_pmt_descriptor_add(pmt, 0x09, sizeof(shortCa), shortCa);
  uint8_t other[] = {'C', 'U', 'E', 'I'};
  dvbpsi_pmt_descriptor_add(pmt, 0x05, sizeof(other), other);
  // The tests never delete this table: it passes to the callback, as a table decoded by libdvbpsi
  // does.
  return pmt;
}

// A format with a single %d for the program number. It ends where the stream lines begin, which is
// also all that is printed for a program the description does not hold.
const char kPmtHeader[] =
    "\n"
    "New active PMT\n"
    "  program_number : %d\n"
    "  version_number : 4\n"
    "  PCR_PID        : 0x1011 (4113)\n"
    "    | type @ elementary_PID\n";

std::string Header(int program) {
  char text[256];
  std::snprintf(text, sizeof(text), kPmtHeader, program);
  return text;
}

TEST(OnPmtDecoded, PrintsStreamsAndDescriptorsAndAddsKnownStreams) {
  Description m;
  // Program 2 goes in first so that program 1 sits at index 1: a handler that took the first
  // entry, or used the number as a position from 1, would fill programs[0], which is checked to
  // stay empty.
  MFIAddProgram(m.get(), 2, 0x200);
  MFIAddProgram(m.get(), 1, 0x100);
  testing::internal::CaptureStdout();
  OnPmtDecoded(m.get(), SamplePmt(1));
  std::string printed = testing::internal::GetCapturedStdout();

  // Compared whole, line ends included: stream lines end in \n, descriptor lines in \r\n. Both
  // 0x06 entries print the same text, since the line follows stream_type alone; the AC-3 match
  // shows only in the stream added.
  EXPECT_EQ(printed, Header(1) +
                         "    | 0x1b (ISO/IEC 13818-1 reserved) @ 0x1011 (4113) \tH.264 Video\n"
                         "    | 0x06 (ISO/IEC 13818-1 Private PES data packets) @ 0x1100 (4352) "
                         "\tISO/IEC 13818-1 Private PES data packets\n"
                         "    | 0x06 (ISO/IEC 13818-1 Private PES data packets) @ 0x1200 (4608) "
                         "\tISO/IEC 13818-1 Private PES data packets\n"
                         "    | 0x11 (ISO/IEC 13818-1 reserved) @ 0x1300 (4864) \t\n"
                         " * descriptor : CA (0x9) SysID 0x604\r\n"
                         " * descriptor : IOD (0x1d)\r\n"
                         " * descriptor : CA (0x9) SysID 0x0\r\n"
                         " * descriptor : unknown (0x5)\r\n");

  const ProgramInfo& other = m->programs[0];
  EXPECT_EQ(other.videoStreamCount + other.audioStreamCount, 0);
  const ProgramInfo& p = m->programs[1];
  ASSERT_EQ(p.videoStreamCount, 1);
  ASSERT_EQ(p.audioStreamCount, 2);  // teletext (kind 0) adds nothing; type 0x11 is AAC in LATM
  EXPECT_EQ(p.audioStreams[1].fourCC, kFourCCLatm);
  const StreamInfo& video = p.videoStreams[0];
  EXPECT_EQ(video.mediaType, 2u);
  EXPECT_EQ(video.pid, 0x1011u);
  EXPECT_EQ(video.fourCC, kFourCCT264);
  EXPECT_EQ(Wide(video.codecName), u"H.264 Video");
  EXPECT_EQ(Wide(video.codecDescription), u"H.264 Video");
  EXPECT_EQ(video.startTime, -1);
  const StreamInfo& audio = p.audioStreams[0];
  EXPECT_EQ(audio.mediaType, 3u);
  EXPECT_EQ(audio.pid, 0x1100u);
  EXPECT_EQ(audio.fourCC, kFourCCTac3);
  EXPECT_EQ(Wide(audio.codecName), u"AC3 Audio");
  EXPECT_EQ(Wide(audio.codecDescription), u"AC-3 Audio");
  EXPECT_EQ(audio.startTime, -1);
}

TEST(OnPmtDecoded, UnknownProgramIsPrintedInItsFirstLinesOnly) {
  Description m;
  MFIAddProgram(m.get(), 1, 0x100);
  MFIAddProgram(m.get(), 2, 0x200);
  testing::internal::CaptureStdout();
  OnPmtDecoded(m.get(), SamplePmt(7));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), Header(7));
  // Neither existing program may receive the streams of program 7.
  for (int i = 0; i < m->programCount; ++i) {
    EXPECT_EQ(m->programs[i].videoStreamCount + m->programs[i].audioStreamCount, 0);
  }
}

TEST(OnPmtDecoded, ThroughLibdvbpsiFromWriterPackets) {
  TsWriter w;
  w.Pmt(0x100, 1, 0x101,
        {{0x02, 0x101, {}}, {0x06, 0x102, {0x6A, 0x01, 0x00}}, {0x0F, 0x103, {}}},
        {0x09, 0x04, 0x06, 0x04, 0xE0, 0x20});
  Description m;
  MFIAddProgram(m.get(), 1, 0x100);
  dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  // The decoder is bound to program_number 1, which has to match the number in the section for the
  // callback to run.
  ASSERT_TRUE(dvbpsi_pmt_attach(handle, 1, OnPmtDecoded, m.get()));
  testing::internal::CaptureStdout();
  PushAll(handle, w);
  std::string printed = testing::internal::GetCapturedStdout();
  dvbpsi_pmt_detach(handle);
  dvbpsi_delete(handle);

  // Searches for single lines only; the full layout is compared in the test that calls the handler
  // directly.
  EXPECT_NE(printed.find("    | 0x02 (ISO/IEC 13818-2 Video) @ 0x101 (257) \tMPEG-2 Video\n"), std::string::npos);
  EXPECT_NE(printed.find(" * descriptor : CA (0x9) SysID 0x604\r\n"), std::string::npos);
  const ProgramInfo& p = m->programs[0];
  ASSERT_EQ(p.videoStreamCount, 1);
  ASSERT_EQ(p.audioStreamCount, 2);
  EXPECT_EQ(p.videoStreams[0].fourCC, kFourCCMp2v);
  EXPECT_EQ(p.audioStreams[0].fourCC, kFourCCTac3);
  EXPECT_EQ(p.audioStreams[0].pid, 0x102u);
  EXPECT_EQ(p.audioStreams[1].fourCC, kFourCCTaac);
}

TEST(AddStreamFromType, NullProgramAndUnknownTypeAddNothing) {
  Description m;
  ProgramInfo* p = MFIAddProgram(m.get(), 1, 0x100);
  AddStreamFromType(nullptr, 0x1B, 0x200);
  // Nothing is added for 0x11 here, although OnPmtDecoded yields a LATM stream for it: that case
  // is not settled by this function.
  AddStreamFromType(p, 0x11, 0x201);
  AddStreamFromType(p, 0x00, 0x202);  // a row, but of media kind 0
  EXPECT_EQ(p->videoStreamCount + p->audioStreamCount, 0);
  // A known type on the same program shows that the zero count above came from the types and not
  // from the program.
  AddStreamFromType(p, 0xEA, 0x203);
  ASSERT_EQ(p->videoStreamCount, 1);
  EXPECT_EQ(Wide(p->videoStreams[0].codecDescription), u"Microsoft VC1 Video");
}

TEST(SafeForDvbpsi, RefusesFieldsPointingOutsideThePacket) {
  // Byte 1 bit 0x40 is unit start; in byte 3, 0x20 flags an adaptation field and 0x10 a payload.
  // With an adaptation field byte 4 is its length and the payload starts at 5 + length: 182 gives
  // 187, accepted, and 183 gives 188, refused. Without one, byte 4 of a unit start is the
  // pointer_field and the section starts at 5 + pointer: 183 gives 188, still accepted, and 184
  // gives 189, refused.
  struct Case {
    const char* what;
    uint8_t header[6];  // bytes 0-5
    bool safe;
  } cases[] = {
      {"adaptation field of 200 bytes", {0x47, 0x40, 0x00, 0x30, 0xC8, 0x00}, false},
      {"no payload flag", {0x47, 0x40, 0x00, 0x20, 0xFF, 0x00}, true},
      {"payload starts at 188", {0x47, 0x00, 0x00, 0x30, 183, 0x00}, false},
      {"payload starts at 187", {0x47, 0x00, 0x00, 0x30, 182, 0x00}, true},
      {"pointer 0 at byte 187", {0x47, 0x40, 0x00, 0x30, 182, 0x00}, true},
      {"pointer field past the end", {0x47, 0x40, 0x00, 0x10, 184, 0x00}, false},
      {"pointer field to the last byte", {0x47, 0x40, 0x00, 0x10, 183, 0x00}, true},
      {"large pointer without unit start", {0x47, 0x00, 0x00, 0x10, 0xFF, 0x00}, true},
  };
  for (const Case& c : cases) {
    uint8_t packet[188];
    // Bytes a row does not set read 0xFF, so a pointer_field taken from the wrong place would be
    // 255 and point outside the packet.
    std::memset(packet, 0xFF, sizeof(packet));
    std::memcpy(packet, c.header, sizeof(c.header));
    // After an adaptation field the pointer_field reads 0.
    const int payloadStart = 5 + c.header[4];
    // The bound keeps the write inside the array: length 200 would put it at 205. Rows without an
    // adaptation field are left alone, as their byte 4 is the pointer under test.
    if ((c.header[3] & 0x20) && payloadStart < 188) packet[payloadStart] = 0x00;
    EXPECT_EQ(SafeForDvbpsi(packet), c.safe) << c.what;
  }
}

TEST(SafeForDvbpsi, AcceptsWriterPsiAndRefusesTheCraftedPacket) {
  TsWriter w;
  w.Pat({{1, 0x100}});
  w.Pmt(0x100, 1, 0x101, {{0x1B, 0x101, {}}});
  const Bytes& b = w.bytes();
  for (size_t at = 0; at + 188 <= b.size(); at += 188) EXPECT_TRUE(SafeForDvbpsi(b.data() + at)) << at;

  // 47 40 00 30 C8: unit start, adaptation_field_length 200. Handed to the
  // PAT decoder after the checked PAT, it is skipped and the table stands.
  Bytes crafted(188, 0xFF);
  const uint8_t head[] = {0x47, 0x40, 0x00, 0x30, 0xC8};
  std::memcpy(crafted.data(), head, sizeof(head));
  EXPECT_FALSE(SafeForDvbpsi(crafted.data()));

  TsWriter stream;
  stream.Pat({{1, 0x100}});
  stream.RawPacket(crafted);
  Description m;
  dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  ASSERT_TRUE(dvbpsi_pat_attach(handle, OnPatDecoded, m.get()));
  // The captured text is dropped; this only keeps the PAT printout out of the test log.
  testing::internal::CaptureStdout();
  PushAll(handle, stream);
  testing::internal::GetCapturedStdout();
  dvbpsi_pat_detach(handle);
  dvbpsi_delete(handle);
  // The one program from the PAT is still there and the refused packet added none.
  EXPECT_EQ(m->programCount, 1);
}

}  // namespace
}  // namespace ormex
