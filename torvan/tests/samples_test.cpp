// SPDX-License-Identifier: LGPL-2.1-or-later
// Real encoder output (tests/data/codecs, made by make_samples.sh) fed in
// 184-byte packets through the public entry points; the expected values are
// those of the encoding commands.
#include <gtest/gtest.h>

#include "feed.h"

namespace torvan::test {
namespace {

struct VideoSample {
  const char* file;
  const char* fourCC;
  bool withState;
  int unitCode;  // picture start code that opens each stamped unit, -1: one stamp
  int32_t width, height;
  double frameRate;
  int32_t bitRate;  // 0: the stream declares none
};

void PrintTo(const VideoSample& c, std::ostream* os) { *os << c.file << " as " << c.fourCC; }

class VideoSamples : public ::testing::TestWithParam<VideoSample> {};

TEST_P(VideoSamples, ParametersMatchTheEncodingCommand) {
  const VideoSample& s = GetParam();
  Bytes es = ReadSample(s.file);
  ASSERT_FALSE(es.empty()) << s.file;
  int64_t step = static_cast<int64_t>(10000000.0 / s.frameRate + 0.5);
  FeedResult r = Feed(true, FourCC(*reinterpret_cast<const char(*)[5]>(s.fourCC)), Chop(es, s.unitCode, step),
                      s.withState);
  EXPECT_EQ(r.video.width, s.width);
  EXPECT_EQ(r.video.height, s.height);
  EXPECT_NEAR(r.video.frameRate, s.frameRate, 1e-6);
  EXPECT_EQ(r.bitRate, s.bitRate);
  EXPECT_NE(r.last, -1);
  EXPECT_EQ(r.contextAfterFinal, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, VideoSamples,
    ::testing::Values(
        VideoSample{"mpeg1video_352x288_25.m1v", "MP1V", false, -1, 352, 288, 25.0, 800000},
        // -maxrate 3000k is what the sequence header declares.
        VideoSample{"mpeg2video_720x576_25.m2v", "MP2V", false, -1, 720, 576, 25.0, 3000000},
        VideoSample{"mpeg2video_640x480_2997.m2v", "MP2V", false, -1, 640, 480, 30000.0 / 1001, 0},
        // ffmpeg writes no fixed VOP rate: the rate comes from the stamps of two VOPs.
        VideoSample{"mpeg4_352x288_25.m4v", "MP4V", false, 0xB6, 352, 288, 25.0, 0},
        // x264 leaves fixed_frame_rate_flag 0: the rate comes from the stamps of
        // the frames (P slices, NAL header 0x41).
        VideoSample{"h264_1280x720_25.264", "T264", true, 0x41, 1280, 720, 25.0, 0},
        VideoSample{"h264_1280x720_25.264", "H264", true, 0x41, 1280, 720, 25.0, 0},
        VideoSample{"h264_high444_320x180_2997.264", "T264", true, 0x41, 320, 180, 30000.0 / 1001, 0},
        VideoSample{"h264_interlaced_720x576_25.264", "T264", true, 0x41, 720, 576, 25.0, 0},
        VideoSample{"hevc_320x240_25.hevc", "T265", true, -1, 320, 240, 25.0, 0}),
    [](const auto& info) {
      std::string name = std::string(info.param.file) + "_" + info.param.fourCC;
      for (char& c : name) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

struct AudioSample {
  const char* file;
  const char* fourCC;
  bool withState;
  int32_t sampleRate, channels, bitsPerSample;
  int32_t bitRate;      // exact for constant-rate codecs
  int32_t bitRateSlack; // allowed difference for measured rates
};

void PrintTo(const AudioSample& c, std::ostream* os) { *os << c.file << " as " << c.fourCC; }

class AudioSamples : public ::testing::TestWithParam<AudioSample> {};

TEST_P(AudioSamples, ParametersMatchTheEncodingCommand) {
  const AudioSample& s = GetParam();
  Bytes es = ReadSample(s.file);
  ASSERT_FALSE(es.empty()) << s.file;
  FeedResult r = Feed(false, FourCC(*reinterpret_cast<const char(*)[5]>(s.fourCC)), Chop(es), s.withState);
  EXPECT_EQ(r.audio.sampleRate, s.sampleRate);
  EXPECT_EQ(r.audio.channels, s.channels);
  EXPECT_EQ(r.audio.bitsPerSample, s.bitsPerSample);
  EXPECT_NEAR(r.bitRate, s.bitRate, s.bitRateSlack);
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.contextAfterFinal, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, AudioSamples,
    ::testing::Values(
        AudioSample{"mp2_48000_2ch_192k.mp2", "MP2A", true, 48000, 2, 16, 192000, 0},
        AudioSample{"mp2_48000_2ch_192k.mp2", "MP1A", true, 48000, 2, 16, 192000, 0},
        AudioSample{"mp3_22050_1ch_64k.mp3", "MP3 ", false, 22050, 1, 16, 64000, 0},
        AudioSample{"mp3_44100_2ch_128k.mp3", "MP3 ", false, 44100, 2, 16, 128000, 0},
        AudioSample{"mp3_44100_2ch_128k.mp3", "MP1A", true, 44100, 2, 16, 128000, 0},
        // AAC's rate is measured over frames: the encoder only aims at -b:a,
        // and on a six-channel sine it stays far below it (ffprobe measures
        // 84775 over the whole file).
        AudioSample{"aac_48000_2ch_128k.aac", "TAAC", true, 48000, 2, 16, 128000, 6400},
        AudioSample{"aac_44100_6ch_144k.aac", "TAAC", true, 44100, 6, 16, 84775, 8500},
        AudioSample{"ac3_48000_6ch_384k.ac3", "AC3 ", false, 48000, 6, 16, 384000, 0},
        AudioSample{"ac3_48000_6ch_384k.ac3", "TAC3", true, 48000, 6, 16, 384000, 0},
        AudioSample{"ac3_44100_2ch_192k.ac3", "AC3 ", false, 44100, 2, 16, 192000, 0},
        AudioSample{"eac3_48000_2ch_192k.eac3", "TAC3", true, 48000, 2, 16, 192000, 0},
        AudioSample{"dts_48000_6ch.dts", "DTS ", false, 48000, 6, 16, 1536000, 0},
        AudioSample{"dts_44100_2ch.dts", "DTS ", false, 44100, 2, 16, 1411200, 0},
        // A DTS core without an extension substream is DTS-HD's core alone.
        AudioSample{"dts_48000_6ch.dts", "DTSH", true, 48000, 6, 16, 1509000, 1000},
        // Measured over sixteen frames (all the file has): the encoder only
        // aims at -b:a.
        AudioSample{"latm_48000_2ch_128k.latm", "LATM", true, 48000, 2, 16, 119320, 0},
        // TrueHD's rate is measured over its first 40 ms: the whole file
        // averages 327893 (12296 bytes in 0.3 s); its declared peak is 9597000.
        AudioSample{"truehd_48000_6ch.thd", "TRHD", true, 48000, 6, 24, 327893, 6000}),
    [](const auto& info) {
      std::string name = std::string(info.param.file) + "_" + info.param.fourCC;
      for (char& c : name) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace torvan::test
