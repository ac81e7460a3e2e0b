// SPDX-License-Identifier: LGPL-2.1-or-later
// ffmpeg-made transport files described by the probe with our codec
// manager: each stream by its own codec, with the parameters the encoding
// commands gave (tests/data/codecs/make_samples.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "probe/probe.h"
#include "tests/support/memory_io.h"
#include "tests/support/ts_writer.h"
#include "torvan/tests/feed.h"
#include "ts/fourcc.h"

namespace ormex {
namespace {

using Bytes = std::vector<uint8_t>;

// Probes transport streams with the real codec services and compares each described stream with
// known parameters. One test reads sample files from ORMEX_CODECS_DIR, the other builds its
// streams bit by bit with BitWriter and wraps them with TsWriter. Both run ProbeFile over a
// MemoryIo with stdout captured, look streams up by PID through FindPid, and hand the result to
// MFIRelease at the end. A file that can't be opened reads as empty bytes, which the first test
// rejects before probing.
std::vector<uint8_t> ReadCodecFile(const std::string& name) {
  std::ifstream in(std::string(ORMEX_CODECS_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fields of the other media kind stay 0 and are compared too, so a video stream must report a
// sample rate of 0 and an audio stream a width of 0.
struct Expected {
  uint32_t pid;
  uint32_t fourCC;
  const char16_t* name;
  int32_t width, height;  // video
  double frameRate;
  int32_t sampleRate, channels, bitsPerSample;  // audio
};

struct FileCase {
  const char* file;
  std::vector<Expected> streams;
};

// Returns a pointer into info, so it is valid only until MFIRelease. The first match wins:
// programs in order, and video before audio within each.
const StreamInfo* FindPid(const MediaFileInfo* info, uint32_t pid) {
  for (int32_t p = 0; p < info->programCount; ++p) {
    const ProgramInfo& program = info->programs[p];
    for (int32_t i = 0; i < program.videoStreamCount; ++i)
      if (program.videoStreams[i].pid == pid) return &program.videoStreams[i];
    for (int32_t i = 0; i < program.audioStreamCount; ++i)
      if (program.audioStreams[i].pid == pid) return &program.audioStreams[i];
  }
  return nullptr;
}

TEST(RealCodecs, EachStreamByItsOwnCodecWithItsParameters) {
  const FileCase cases[] = {
      {"bluray_hevc_truehd_eac3.m2ts",
       {{0x1011, kFourCCT265, u"HEVC Video", 320, 240, 25.0, 0, 0, 0},
        {0x1100, kFourCCTrhd, u"TrueHD Audio", 0, 0, 0, 48000, 6, 24},
        {0x1101, kFourCCTac3, u"E-AC-3 Audio", 0, 0, 0, 48000, 6, 16}}},
      {"bluray_lpcm.m2ts", {{0x1100, kFourCCLpcm, u"LPCM Audio", 0, 0, 0, 48000, 2, 16}}},
      {"dvb_eac3_opus.ts",
       {{0x100, kFourCCTac3, u"E-AC-3 Audio", 0, 0, 0, 48000, 2, 16},
        {0x101, kFourCCOpus, u"Opus Audio", 0, 0, 0, 48000, 2, 16}}},
      {"hevc_latm.ts",
       {{0x100, kFourCCT265, u"HEVC Video", 320, 240, 25.0, 0, 0, 0},
        {0x101, kFourCCLatm, u"AAC LATM Audio", 0, 0, 0, 44100, 2, 16}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.file);
    test::MemoryIo io(ReadCodecFile(c.file));
    ASSERT_FALSE(io.data().empty());
    // The capture is closed before the first assertion on the result: gtest allows one stdout
    // capture at a time, and an early return with it open would break the next one.
    testing::internal::CaptureStdout();
    MediaFileInfo* info = ProbeFile(io.io(), nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(info, nullptr);
    int32_t described = 0;
    for (int32_t p = 0; p < info->programCount; ++p)
      described += info->programs[p].videoStreamCount + info->programs[p].audioStreamCount;
    // The total catches extra streams, which the lookups by PID below would not notice.
    EXPECT_EQ(described, int32_t(c.streams.size()));
    for (const Expected& e : c.streams) {
      SCOPED_TRACE(e.pid);
      const StreamInfo* s = FindPid(info, e.pid);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->fourCC, e.fourCC);
      EXPECT_EQ(std::u16string(s->codecName), e.name);
      EXPECT_EQ(s->codecStatus, 0);
      EXPECT_EQ(s->width, e.width);
      EXPECT_EQ(s->height, e.height);
      EXPECT_DOUBLE_EQ(s->frameRate, e.frameRate);
      EXPECT_EQ(s->sampleRate, e.sampleRate);
      EXPECT_EQ(s->channels, e.channels);
      EXPECT_EQ(s->bitsPerSample, e.bitsPerSample);
      // A non-zero expected sample rate marks an audio stream; only those must report a bit rate.
      if (e.sampleRate != 0) {
        EXPECT_GT(s->bitRate, 0);
      }
    }
    MFIRelease(info);
  }
}

// The first header bytes of AC-4, MPEG-H, VVC and DTS-HD, each under the PMT
// entry that names it, in a file made with the project's writer.
Bytes Ac4Frames() {
  torvan::test::BitWriter w;
  w.Put(0xAC40, 16).Put(400, 16).Put(2, 2).Put(0x155, 10).Put(0, 1).Put(1, 1).Put(2, 4);  // 48 kHz, 25 fps
  Bytes frame = w.bytes();
  // The size field of 400 leaves out the sync word and itself, 2 bytes each, so a whole frame
  // takes 404 bytes and the second sync word follows exactly there.
  frame.resize(404, 0x00);
  return torvan::test::Concat({frame, frame});
}

Bytes MpegHPackets() {
  torvan::test::BitWriter config;
  config.Put(0x0D, 8).Put(3, 5).Put(1, 3).Put(0, 2).Put(0, 2).Put(6, 6);  // 48 kHz, CICP 6 (5.1)
  Bytes body = config.bytes();
  // Padded to the 12 bytes that the packet header below announces; another length would put the
  // frame packet's header in the wrong place.
  body.resize(12, 0x00);
  Bytes packets = {0xC0, 0x01, 0xA5, 0x20, 0x0C};  // sync; config packet of 12 bytes
  packets.insert(packets.end(), body.begin(), body.end());
  // Bits 010 00 00110010000: packet type 2, label 0, length 400.
  packets.insert(packets.end(), {0x41, 0x90});  // frame packet of 400 bytes
  packets.resize(packets.size() + 400, 0x10);
  return packets;
}

// Delimiter and a sequence parameter set of 1920x1080 (Main 10, no
// constraint flags).
Bytes VvcStart() {
  torvan::test::BitWriter sps;
  sps.Put(0, 8).Put(0, 3).Put(1, 2).Put(2, 2).Put(1, 1);
  // With the 16 bits above, these 24 bring the writer to 40 bits, a byte boundary, before the next
  // fields.
  sps.Put(1, 7).Put(0, 1).Put(83, 8).Put(1, 1).Put(0, 1).Put(0, 1).Put(0, 5);  // profile, tier, level; aligned
  sps.Put(0, 8).Put(0, 1).Put(0, 1).Ue(1920).Ue(1080).Put(0, 1).Trailing();
  // Only the parameter set's body is escaped. The start codes in front must stay as they are, or
  // the units could not be found.
  return torvan::test::Concat({{0x00, 0x00, 0x00, 0x01, 0x00, 0xA1, 0x10, 0x00, 0x00, 0x01, 0x00, 0x79},
                               torvan::test::AddEmulationPrevention(sps.bytes())});
}

Bytes DtsHdFrames() {
  torvan::test::BitWriter core;
  // The frame size is stored less one: 1005 stands for the 1006 bytes the frame is padded to, so
  // the extension substream begins right where the core ends.
  core.Put(0x7FFE8001, 32).Put(1, 1).Put(31, 5).Put(0, 1).Put(15, 7).Put(1006 - 1, 14);
  core.Put(9, 6).Put(13, 4).Put(15, 5).Put(0, 10).Put(1, 2).Put(0, 1).Put(0, 1).Put(7, 4).Put(0, 2).Put(0, 3);
  Bytes frame = core.bytes();
  frame.resize(1006, 0x00);
  torvan::test::BitWriter ext;
  // This size is stored less one as well, 199 for the 200 bytes of the substream.
  ext.Put(0x64582025, 32).Put(0, 8).Put(0, 2).Put(0, 1).Put(15, 8).Put(200 - 1, 16).Put(1, 1);
  ext.Put(2, 2).Put(0, 3).Put(0, 1).Put(0, 3).Put(0, 3).Put(1, 1).Put(1, 8).Put(0, 1).Put(184, 16);
  // Bit depth and channel count are also stored less one: 23 gives the 24 bits and 7 the 8
  // channels that the test expects.
  ext.Put(20, 9).Put(0, 3).Put(0, 1).Put(0, 1).Put(0, 1).Put(23, 5).Put(12, 4).Put(7, 8);  // 24 bits, 48 kHz, 8 ch
  Bytes substream = ext.bytes();
  substream.resize(200, 0x00);
  return torvan::test::Concat({frame, substream, frame});
}

TEST(RealCodecs, WriterMadeHeadersOfTheRarerCodecs) {
  test::TsWriter w;
  // PIDs 0x101 and 0x104 share stream type 0x06, so only the descriptor bytes, 0x15 against 0x0E,
  // tell AC-4 from DTS-HD. The other two are named by their stream type alone.
  test::WritePsi(w, {{0x06, 0x101, {0x7F, 0x02, 0x15, 0x00}},
                     {0x2D, 0x102, {}},
                     {0x33, 0x103, {}},
                     {0x06, 0x104, {0x7F, 0x02, 0x0E, 0x00}}});
  const std::pair<uint16_t, Bytes> streams[] = {
      {0x101, Ac4Frames()}, {0x102, MpegHPackets()}, {0x103, VvcStart()}, {0x104, DtsHdFrames()}};
  // The two rounds lie 900000 ticks of the 90 kHz clock apart, which is 10 seconds. The extra
  // pictures and the null packets go between them, in the first round only.
  for (uint64_t pts : {900000u, 1800000u}) {
    for (const auto& [pid, payload] : streams) {
      test::PesFields f;
      f.streamId = pid == 0x103 ? 0xE0 : 0xBD;
      f.pts = pts;
      w.Pes(pid, f, payload);
    }
    // Nine more pictures at 25 fps: the VVC rate comes from their stamps.
    for (int i = 1; pts == 900000u && i < 10; ++i) {
      test::PesFields f;
      // 90000 / 25 = 3600 ticks a picture, so the last of the nine is stamped 932400, still before
      // the second round.
      f.pts = pts + 3600u * unsigned(i);
      w.Pes(0x103, f, {0x00, 0x00, 0x01, 0x00, 0xA1, 0x10});
    }
    for (int i = 0; pts == 900000u && i < 150; ++i) w.Null();
  }
  test::MemoryIo io(w.bytes());
  testing::internal::CaptureStdout();
  MediaFileInfo* info = ProbeFile(io.io(), nullptr, nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->programCount, 1);
  EXPECT_EQ(info->programs[0].videoStreamCount, 1);
  EXPECT_EQ(info->programs[0].audioStreamCount, 3);

  const StreamInfo* ac4 = FindPid(info, 0x101);
  ASSERT_NE(ac4, nullptr);
  EXPECT_EQ(ac4->fourCC, kFourCCAc4);
  EXPECT_EQ(ac4->sampleRate, 48000);
  // 404 bytes a frame, sync word and size field included, at 25 frames a second: 80800 bit/s.
  EXPECT_EQ(ac4->bitRate, 404 * 8 * 25);
  const StreamInfo* mpegh = FindPid(info, 0x102);
  ASSERT_NE(mpegh, nullptr);
  EXPECT_EQ(mpegh->fourCC, kFourCCMhm1);
  EXPECT_EQ(mpegh->sampleRate, 48000);
  EXPECT_EQ(mpegh->channels, 6);
  // The 400-byte frame plus its 2-byte packet header, once per 1024 samples at 48 kHz: 150750
  // bit/s. The sync and config packets don't count towards it.
  EXPECT_EQ(mpegh->bitRate, 402 * 8 * 48000 / 1024);
  const StreamInfo* vvc = FindPid(info, 0x103);
  ASSERT_NE(vvc, nullptr);
  EXPECT_EQ(vvc->fourCC, kFourCCT266);
  EXPECT_EQ(std::u16string(vvc->codecName), u"VVC Video");
  EXPECT_EQ(vvc->codecStatus, 0);
  EXPECT_EQ(vvc->width, 1920);
  EXPECT_EQ(vvc->height, 1080);
  EXPECT_DOUBLE_EQ(vvc->frameRate, 25.0);
  const StreamInfo* dtsHd = FindPid(info, 0x104);
  ASSERT_NE(dtsHd, nullptr);
  EXPECT_EQ(dtsHd->fourCC, kFourCCDtsh);
  EXPECT_EQ(dtsHd->sampleRate, 48000);
  EXPECT_EQ(dtsHd->channels, 8);
  EXPECT_EQ(dtsHd->bitsPerSample, 24);
  MFIRelease(info);
}

}  // namespace
}  // namespace ormex
