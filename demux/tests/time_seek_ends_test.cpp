// SPDX-License-Identifier: LGPL-2.1-or-later
// Time seeks near both ends of a file opened the way a host opens it: a
// 4-second clip shaped like a broadcast recording (25 frames/s video with
// large I-frames and decode-order time stamps, audio interleaved and running
// on a little past the last frame).
#include "demux/tests/demux_fixture.h"

namespace ormex::test {
namespace {

constexpr uint64_t kStart = 900000;  // 10 s in ticks
constexpr uint64_t kFrame = 3600;    // 40 ms
constexpr uint64_t kAudioFrame = 2880;  // 32 ms

// 100 frames in groups of 25: a 150000-byte I-frame, then 2000-byte frames;
// pts two frames after dts. Audio PES up to a frame ahead of each video PES,
// and five more after the last frame.
Bytes BroadcastClip(int unit) {
  TsWriter w(unit);
  WritePsi(w, {{0x1B, kVideoPid, {}}, {0x0F, kAudioPid, {}}});
  Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90, 0x02};
  adts.resize(300, 0x11);
  uint64_t audio = kStart;
  const auto audioPes = [&] {
    w.Pes(kAudioPid, Stamped(0xC0, audio, std::nullopt, true), adts);
    audio += kAudioFrame;
  };
  for (int k = 0; k < 100; ++k) {
    const uint64_t dts = kStart + kFrame * uint64_t(k);
    while (audio <= dts + kFrame) audioPes();
    Bytes frame = {0, 0, 0, 1, 0x09, 0xF0};
    frame.resize(k % 25 == 0 ? 150000 : 2000, 0x22);
    w.Pes(kVideoPid, Stamped(0xE0, dts + 2 * kFrame, dts), frame);
  }
  for (int i = 0; i < 5; ++i) audioPes();
  return w.bytes();
}

// Each target lands: the result is the dts of a video packet at most 0.5 s
// before the goal, and the next read of the PID delivers that packet. Near
// the end a probe past the last packet used to be pulled back onto it, and
// the search then went back and forth between the same two probes until it
// gave up (0.2 s before the end here).
TEST(TimeSeek, LandsNearBothEndsOfTheFile) {
  for (int unit : {188, 192, 204}) {
    SCOPED_TRACE(unit);
    OpenedDemuxer o(BroadcastClip(unit));
    ASSERT_NE(o.d, nullptr);
    const double duration = o.d->fileInfo->duration;
    ASSERT_NEAR(duration, 4.16, 0.001);
    const int64_t first = Ticks(kStart);
    for (double seconds : {0.0, 0.1, 0.3, duration - 0.05, duration - 0.2, duration - 1.0}) {
      SCOPED_TRACE(seconds);
      const int64_t target = int64_t(seconds * 10000000.0 + 0.5);
      const int64_t goal = first + target;
      const int64_t result = o.d->Seek(target, 1, kVideoPid);
      EXPECT_GE(result, goal - 5000000);
      EXPECT_LE(result, goal);
      ASSERT_EQ(o.Read(1, kVideoPid), 1);
      EXPECT_EQ(o.record.dts, result);
    }
  }
}

}  // namespace
}  // namespace ormex::test
