// SPDX-License-Identifier: LGPL-2.1-or-later
// The PES scan's signatures for HEVC, E-AC-3 and the Blu-ray extended
// stream_id, and the PMT's word against a payload's look.
#include "probe/tests/probe_fixture.h"

namespace ormex::test {
namespace {

// Checks which codec the probe settles on when it has a payload's first bytes to go by, with and
// without a PMT. TwoPes builds the stream, Probe describes it, and OnlyStream takes out the single
// stream to compare. The first test leaves the PMT out, so the stream_id and payload must be
// enough; the second adds a PMT entry that contradicts the payload, or says too little to name a
// codec.
class PesSignaturesTest : public ProbeTest {};

// Two PES packets with a PTS on PID 0x101, 150 null packets apart.
Bytes TwoPes(uint8_t streamId, const Bytes& payload, const std::vector<EsEntry>& pmt = {}) {
  TsWriter w;
  // Without entries no tables are written at all, and the PES packets are the sole evidence of a
  // stream.
  if (!pmt.empty()) WritePsi(w, pmt);
  TimedPes(w, 0x101, streamId, 900000, payload);
  Nulls(w, 150);
  TimedPes(w, 0x101, streamId, 1800000, payload);
  return w.bytes();
}

// Takes null so that a failed probe can be passed straight in. Any count other than one program
// with one stream also gives null, so a spurious extra stream fails the caller's check. The result
// points into info and lives no longer than it.
const StreamInfo* OnlyStream(const MediaFileInfo* info) {
  if (info == nullptr || info->programCount != 1) return nullptr;
  const ProgramInfo& p = info->programs[0];
  if (p.videoStreamCount + p.audioStreamCount != 1) return nullptr;
  return p.videoStreamCount == 1 ? p.videoStreams : p.audioStreams;
}

// The HEVC unit type is (byte >> 1) & 0x3F after the start code: 0x46 gives 35, 0x40 gives 32,
// 0x2A gives 21, but 0x02 gives 1, a trailing picture. A second byte of 0x09 instead of 0x01 means
// layer 1. For AC-3, byte 5 >> 3 is bsid: 0x80 gives 16, E-AC-3, while 0x40 and 0x50 give 8 and
// 10.
TEST_F(PesSignaturesTest, NewSignatures) {
  struct Case {
    const char* what;
    uint8_t streamId;
    Bytes payload;
    uint32_t fourCC;  // 0: nothing recognised
    uint32_t mediaType;
    const char16_t* name;
  };
  // A LOAS frame is 3 bytes plus a 13-bit length. Length 0x40 ends at byte 67, past the payload,
  // so no next frame can contradict it. Length 8 ends at byte 11, where 0x77 is no sync byte.
  // Length 2 is rejected, and the 0xFF 0xFD further on is taken as MPEG audio.
  const Case cases[] = {
      {"HEVC delimiter", 0xE0, {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x10}, kFourCCT265, 2, u"HEVC Video"},
      {"HEVC VPS", 0xE0, {0x00, 0x00, 0x01, 0x40, 0x01, 0x0C}, kFourCCT265, 2, u"HEVC Video"},
      {"HEVC CRA", 0xE0, {0x00, 0x00, 0x01, 0x2A, 0x01, 0xAF}, kFourCCT265, 2, u"HEVC Video"},
      {"HEVC trailing picture is no start", 0xE0, {0x00, 0x00, 0x01, 0x02, 0x01, 0xD0}, 0, 0, nullptr},
      {"HEVC header of layer 1", 0xE0, {0x00, 0x00, 0x01, 0x40, 0x09, 0x0C}, 0, 0, nullptr},
      {"H.264 SPS stays H.264", 0xE0, {0x00, 0x00, 0x01, 0x67, 0x64, 0x00}, kFourCCT264, 2, u"H.264 Video"},
      {"MPEG-2 picture stays MPEG-2", 0xE0, {0x00, 0x00, 0x01, 0x00, 0x01, 0x0F}, kFourCCMp2v, 2,
       u"MPEG-2 Video"},
      {"E-AC-3 on private 1", 0xBD, {0x0B, 0x77, 0x01, 0xFF, 0x3F, 0x80}, kFourCCTac3, 3, u"E-AC-3 Audio"},
      {"E-AC-3 on MPEG audio id", 0xC0, {0x0B, 0x77, 0x01, 0xFF, 0x3F, 0x80}, kFourCCTac3, 3, u"E-AC-3 Audio"},
      // Found as 'TAC3', then rewritten by the inspection pass.
      {"AC-3 bsid 8", 0xBD, {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40}, kFourCCAc3, 3, u"AC3 Audio"},
      {"AC-3 bsid 10 is not E-AC-3", 0xBD, {0x0B, 0x77, 0x12, 0x34, 0x14, 0x50}, kFourCCAc3, 3, u"AC3 Audio"},
      {"LOAS on MPEG audio id", 0xC0, {0x56, 0xE0, 0x40, 0x20, 0x00, 0xFF, 0xFD, 0x90}, kFourCCLatm, 3,
       u"AAC LATM Audio"},
      {"LOAS whose next frame is not one", 0xC0,
       {0x56, 0xE0, 0x08, 0x20, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0x00, 0x00}, 0, 0, nullptr},
      {"LOAS too short to be a frame", 0xC0, {0x56, 0xE0, 0x02, 0x20, 0x00, 0xFF, 0xFD, 0x90}, kFourCCMp2a, 3,
       u"MPEG-2 Audio"},
      {"private 1 TrueHD", 0xBD, {0x54, 0x20, 0x12, 0x34, 0xF8, 0x72, 0x6F, 0xBA, 0x00}, kFourCCTrhd, 3,
       u"TrueHD Audio"},
      {"private 1 DTS-HD substream", 0xBD, {0x64, 0x58, 0x20, 0x25, 0x00}, kFourCCDtsh, 3, u"DTS-HD Audio"},
      {"extended E-AC-3", 0xFD, {0x0B, 0x77, 0x01, 0xFF, 0x3F, 0x80}, kFourCCTac3, 3, u"E-AC-3 Audio"},
      {"extended DTS core", 0xFD, {0x7F, 0xFE, 0x80, 0x01, 0xFC}, kFourCCDtsh, 3, u"DTS-HD Audio"},
      {"extended DTS-HD substream", 0xFD, {0x64, 0x58, 0x20, 0x25, 0x00}, kFourCCDtsh, 3, u"DTS-HD Audio"},
      {"extended TrueHD", 0xFD, {0x54, 0x20, 0x12, 0x34, 0xF8, 0x72, 0x6F, 0xBA, 0x00}, kFourCCTrhd, 3,
       u"TrueHD Audio"},
      {"extended MLP is not TrueHD", 0xFD, {0x54, 0x20, 0x12, 0x34, 0xF8, 0x72, 0x6F, 0xBB, 0x00}, 0, 0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = Probe(TwoPes(c.streamId, c.payload));
    if (c.fourCC == 0) {
      // With its one stream unrecognised the probe has nothing to describe, so it fails as a
      // whole.
      EXPECT_FALSE(info);
      continue;
    }
    const StreamInfo* s = OnlyStream(info.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mediaType, c.mediaType);
    EXPECT_EQ(s->fourCC, c.fourCC);
    EXPECT_EQ(Text(s->codecName), c.name);
    // No PMT type is there to supply a separate description, so it repeats the name.
    EXPECT_EQ(Text(s->codecDescription), c.name);
  }
}

TEST_F(PesSignaturesTest, ThePmtsWordBeatsTheLookOfThePayload) {
  // Each of these payloads opens with a valid start code or sync word of the codec it is named
  // after, so a scan that trusted it would report the wrong one.
  const Bytes mpeg2 = {0x00, 0x00, 0x01, 0xB3, 0x16};
  const Bytes mp3 = {0xFF, 0xFB, 0x90, 0x00};
  const Bytes adts = {0xFF, 0xF1, 0x50, 0x80};
  struct Case {
    const char* what;
    EsEntry entry;
    uint8_t streamId;
    Bytes payload;
    uint32_t fourCC;
    const char16_t* name;
  };
  // In the last case 0x06 comes without a descriptor and names no codec, which leaves the ADTS
  // header to decide.
  const Case cases[] = {
      {"HEVC that starts like MPEG-2", {0x24, 0x101, {}}, 0xE0, mpeg2, kFourCCT265, u"HEVC Video"},
      {"VVC that starts like MPEG-2", {0x33, 0x101, {}}, 0xE0, mpeg2, kFourCCT266, u"VVC Video"},
      {"Opus that starts like MP3", {0x06, 0x101, {0x05, 0x04, 'O', 'p', 'u', 's'}}, 0xBD, mp3, kFourCCOpus,
       u"Opus Audio"},
      {"MPEG-H that starts like MPEG audio", {0x2D, 0x101, {}}, 0xC0, mp3, kFourCCMhm1, u"MPEG-H Audio"},
      {"AAC under a bare 0x06 is still found", {0x06, 0x101, {}}, 0xC0, adts, kFourCCTaac, u"AAC Audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = Probe(TwoPes(c.streamId, c.payload, {c.entry}));
    const StreamInfo* s = OnlyStream(info.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fourCC, c.fourCC);
    EXPECT_EQ(Text(s->codecName), c.name);
  }
}

}  // namespace
}  // namespace ormex::test
