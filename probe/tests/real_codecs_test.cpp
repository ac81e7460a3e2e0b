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
#include "ts/fourcc.h"

namespace ormex {
namespace {

std::vector<uint8_t> ReadCodecFile(const std::string& name) {
  std::ifstream in(std::string(ORMEX_CODECS_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    testing::internal::CaptureStdout();
    MediaFileInfo* info = ProbeFile(io.io(), nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(info, nullptr);
    int32_t described = 0;
    for (int32_t p = 0; p < info->programCount; ++p)
      described += info->programs[p].videoStreamCount + info->programs[p].audioStreamCount;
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
      if (e.sampleRate != 0) {
        EXPECT_GT(s->bitRate, 0);
      }
    }
    MFIRelease(info);
  }
}

}  // namespace
}  // namespace ormex
