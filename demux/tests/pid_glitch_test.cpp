// SPDX-License-Identifier: LGPL-2.1-or-later
// One bad time stamp on a stream that is not its program's reference: the
// reference runs on across it, so the stamp is that PID's own glitch. The
// packet is delivered on its program's timeline, and the read that meets it
// reads only as far as the reference's nearest PES on each side.
#include <map>
#include "demux/tests/jointed_file.h"

namespace ormex::test {
namespace {

const std::vector<StreamSpec> kAv = {
    {ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264},
    {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac},
};

constexpr int kFrames = 3000;
constexpr int kGlitchedFrame = 1500;
constexpr uint64_t kStartTicks = 100 * 90000;

// The packet index of video frame n's PES start in a MakeJointedFile file.
int64_t VideoPesIndex(const Bytes& bytes, int n) {
  int frame = 0;
  for (size_t i = 0; i + 188 <= bytes.size(); i += 188) {
    const uint8_t* p = bytes.data() + i;
    if (((p[1] & 0x1F) << 8 | p[2]) == kVideoPid && (p[1] & 0x40) && frame++ == n) return int64_t(i / 188);
  }
  return -1;
}

struct Read {
  int64_t index;
  int32_t pid;
  int64_t dts;
  size_t hostCalls;  // of the read that delivered it
};

template <typename D>
std::vector<Read> ReadCounted(D& h, int32_t mode = 0, int32_t pid = 0) {
  std::vector<Read> out;
  h.mem.clearCalls();
  while (h.Read(mode, pid)) {
    if (h.record.dts != -1) out.push_back(Read{h.d.packetIndex - 1, h.record.pid, h.record.dts, h.mem.calls().size()});
    h.mem.clearCalls();
  }
  return out;
}

// The glitched packet keeps the offset in force (here none: it comes with its
// own stamp), every other stamp is the clean file's, and the two reads that
// meet the glitch and the return from it each cost some hundred host calls:
// the reference's nearest PES on each side lies a few packets away, and a
// second of its stamps (25 PES) shows it running on. (Looking for a
// reference stamp close to the glitched one read the rest of the file.)
TEST(PidGlitch, ABadStampOnTheVideoIsItsOwnAndCostsAFewPackets) {
  for (int64_t glitchSeconds : {-3, 1000}) {
    for (int32_t mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << glitchSeconds << " s, " << (mode ? "single-PID" : "all-PID"));
      JointedFile f = MakeJointedFile({{kStartTicks, kFrames}});
      ASSERT_TRUE(f.table.Empty());
      HandDemuxer clean(f.bytes, 188, 0, kAv);
      std::map<int64_t, int64_t> want;
      for (const Read& r : ReadCounted(clean, mode, kVideoPid)) want[r.index] = r.dts;

      const int64_t glitched = VideoPesIndex(f.bytes, kGlitchedFrame);
      uint8_t* pes = f.bytes.data() + glitched * 188 + 4;
      ASSERT_EQ(pes[3], 0xE0);
      const uint64_t dts = kStartTicks + kGlitchedFrame * kFrameTicks + kLagTicks;
      const uint64_t shifted = uint64_t(int64_t(dts) + glitchSeconds * 90000);
      PutTimestamp(pes + 9, 0x3, shifted + kPtsLead);
      PutTimestamp(pes + 14, 0x1, shifted);

      HandDemuxer h(f.bytes, 188, 0, kAv);
      const std::vector<Read> got = ReadCounted(h, mode, kVideoPid);
      ASSERT_EQ(got.size(), want.size());
      size_t worst = 0;
      for (const Read& r : got) {
        const int64_t expected = r.index == glitched ? Ticks(shifted) : want.at(r.index);
        EXPECT_EQ(r.dts, expected) << r.index;
        if (r.pid == kVideoPid) worst = std::max(worst, r.hostCalls);
      }
      EXPECT_LE(worst, 256u);
      EXPECT_EQ(h.d.continuity.at(kVideoPid).offset, 0);
      EXPECT_EQ(h.d.continuity.at(kVideoPid).lastDelta, 400000);
      EXPECT_EQ(h.mem.readMode(), 1);
    }
  }
}

// A real joint still moves every stream, whichever crosses it first: the
// reference's stamps on the two sides of the video's jump do not continue
// each other there.
TEST(PidGlitch, ARealJointIsStillMeasured) {
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode ? "single-PID" : "all-PID");
    const JointedFile f = MakeJointedFile({{kStartTicks, 400}, {3600 * 90000, 400}});
    HandDemuxer h(f.bytes, 188, 0, kAv);
    int64_t k = 0;
    for (const Read& r : ReadCounted(h, mode, kVideoPid)) {
      if (r.pid != kVideoPid) continue;
      EXPECT_EQ(r.dts, f.firstStamp + Ticks(kLagTicks) + 400000 * k++) << r.index;
    }
    EXPECT_EQ(k, 800);
  }
}

}  // namespace
}  // namespace ormex::test

namespace ormex::test {
namespace {

// The video runs two frames ahead of the audio in the file, so it crosses a
// splice while the audio's stamps on both sides of it still continue each
// other; the audio jumps two frames later. That is a real joint, measured,
// and the video stays beside the audio.
TEST(PidGlitch, AStreamThatLeadsItsReferenceAcrossASpliceIsMeasured) {
  TsWriter w(188);
  WritePsi(w, {{0x1B, kVideoPid, {}}, {0x0F, kAudioPid, {}}});
  const auto audioTicks = [](int k) -> uint64_t { return k < 200 ? kStartTicks + kFrameTicks * k : 3600 * 90000 + kFrameTicks * (k - 200); };
  for (int k = 0; k < 400; ++k) {
    w.Pes(kAudioPid, Stamped(0xC0, audioTicks(k), std::nullopt, true), Bytes(150, 0x11));
    if (k + 2 < 400) {
      const uint64_t dts = audioTicks(k + 2) + kLagTicks;
      w.Pes(kVideoPid, Stamped(0xE0, dts + kPtsLead, dts), Bytes(300, 0x22));
    }
  }
  HandDemuxer h(w.bytes(), 188, 0, kAv);
  std::vector<int64_t> audio;
  int checked = 0;
  for (const Read& r : ReadCounted(h)) {
    if (r.pid == kAudioPid) audio.push_back(r.dts);
    if (r.pid != kVideoPid) continue;
    // Video frame k + 2 comes after audio frame k: it lies two audio steps
    // and the lag after it.
    EXPECT_EQ(r.dts, audio.back() + 2 * 400000 + Ticks(kLagTicks)) << r.index;
    ++checked;
  }
  EXPECT_EQ(checked, 398);
  EXPECT_EQ(audio.back(), Ticks(kStartTicks) + 399 * 400000);
}

}  // namespace
}  // namespace ormex::test
