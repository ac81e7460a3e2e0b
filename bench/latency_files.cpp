// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bench/latency_files.h"

#include <algorithm>
#include <cstdio>

#include "tests/support/ts_writer.h"

namespace ormex::bench {

using test::Bytes;
using test::PesFields;
using test::TsWriter;

namespace {

constexpr uint64_t kStartTicks = 900000;
constexpr uint64_t kFrameTicks = 3600;        // 25 frames/s
// 1152 / 48000 s is 24 ms, or 2160 ticks of the 90 kHz clock.
constexpr uint64_t kAudioFrameTicks = 2160;   // 1152 samples at 48 kHz
// 40000 bytes * 8 bits * 25 frames gives the 8 Mbit/s.
constexpr size_t kVideoFrameBytes = 40000;    // 8 Mbit/s
constexpr size_t kAudioFrameBytes = 576;      // 192 kbit/s
constexpr int kPsiEveryFrames = 12;           // about every half second
constexpr int64_t kGlitchBackTicks = -270000;        // 3 s
constexpr int64_t kGlitchAheadTicks = 90000000;      // 1000 s
constexpr int64_t kSpliceTicks = 54000000;           // 600 s

// The 0x55 filling can't form a 00 00 01 start code, so the only ones in the frame are those
// written at its front.
Bytes VideoFrame(bool sequenceHeader) {
  Bytes b(kVideoFrameBytes, 0x55);
  size_t at = 0;
  if (sequenceHeader) {
    const uint8_t seq[] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18};
    for (uint8_t x : seq) b[at++] = x;
  }
  const uint8_t pic[] = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
  for (uint8_t x : pic) b[at++] = x;
  return b;
}

Bytes AudioFrame() {
  Bytes b(kAudioFrameBytes, 0x33);
  b[0] = 0xFF;
  b[1] = 0xFD;  // MPEG-1 layer II, no CRC
  b[2] = 0xA4;  // 192 kbit/s, 48 kHz
  b[3] = 0x00;
  return b;
}

}  // namespace

const std::vector<LatencyFile>& LatencyFiles() {
  static const std::vector<LatencyFile> files = {
      {Damage::None, "clean"},
      {Damage::GlitchBack, "video PES -3 s"},
      {Damage::GlitchAhead, "video PES +1000 s"},
      {Damage::AvSplice, "A/V splice"},
      {Damage::VideoSplice, "video-only splice"},
      {Damage::NoPmt, "no PMT"},
      {Damage::NoPat, "no PAT"},
      {Damage::ZeroHole, "60 % zero hole"},
  };
  return files;
}

bool WriteLatencyFile(const std::string& path, Damage damage, int64_t targetBytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An estimate: 41152 payload bytes grow to 42046 with the 4-byte packet headers. PES headers,
  // tables and padding are left out, while two audio frames are counted where the average is 5 /
  // 3.
  const int64_t bytesPerFrame = int64_t(kVideoFrameBytes + 2 * kAudioFrameBytes) * 188 / 184;
  // The hole is written between packets, so the time stamps go on across
  // it: the only work it makes is finding the packets again.
  const int64_t holeBytes = damage == Damage::ZeroHole ? targetBytes * 3 / 5 : 0;
  // For a 100,000,000-byte target with the hole, 40,000,000 bytes remain for packets, which makes
  // 951 frames.
  const int64_t frames = (targetBytes - holeBytes) / bytesPerFrame;
  const int64_t middle = frames / 2;
  bool holeWritten = holeBytes == 0;
  const Bytes audio = AudioFrame();
  TsWriter w;
  int64_t written = 0;
  uint64_t audioTicks = kStartTicks;
  bool ok = true;
  for (int64_t n = 0; n < frames && ok; ++n) {
    // The same frames carry the sequence header, so tables and header recur together.
    if (n % kPsiEveryFrames == 0) {
      if (damage != Damage::NoPat) w.Pat({{1, 0x100}});
      if (damage != Damage::NoPmt) w.Pmt(0x100, 1, kLatencyVideoPid, {{0x02, kLatencyVideoPid, {}}, {0x03, kLatencyAudioPid, {}}});
    }
    const bool spliced = n >= middle && (damage == Damage::AvSplice || damage == Damage::VideoSplice);
    int64_t video = int64_t(kStartTicks + uint64_t(n) * kFrameTicks) + (spliced ? kSpliceTicks : 0);
    if (n == middle && damage == Damage::GlitchBack) video += kGlitchBackTicks;
    if (n == middle && damage == Damage::GlitchAhead) video += kGlitchAheadTicks;
    PesFields v;
    // PTS is a 33-bit field, so larger values wrap.
    v.pts = uint64_t(video) & 0x1FFFFFFFF;
    v.dts = v.pts;
    w.Pes(kLatencyVideoPid, v, VideoFrame(n % kPsiEveryFrames == 0));
    // The audio frames up to the end of this video frame.
    const uint64_t frameEnd = kStartTicks + uint64_t(n + 1) * kFrameTicks;
    // Audio keeps its own clock across video frames: the first three get 2, 2 and 1 audio frames,
    // and then the pattern repeats.
    for (; audioTicks < frameEnd; audioTicks += kAudioFrameTicks) {
      PesFields a;
      a.streamId = 0xC0;
      a.bounded = true;
      const bool audioSpliced = damage == Damage::AvSplice && n >= middle;
      // The jump goes into the stamp alone; adding it to audioTicks would end this loop early and
      // stop the audio for 600 s.
      a.pts = (audioTicks + (audioSpliced ? uint64_t(kSpliceTicks) : 0)) & 0x1FFFFFFFF;
      w.Pes(kLatencyAudioPid, a, audio);
    }
    Bytes& out = w.bytes();
    // Packets fill two fifths of the target, so a hole begun after one fifth leaves about as much
    // data behind it as before it.
    if (!holeWritten && written + int64_t(out.size()) >= targetBytes / 5) {
      // Cut into the middle of a packet, as a lost stretch would.
      const size_t keep = out.size() / 2 + 7;
      ok = std::fwrite(out.data(), 1, keep, f) == keep;
      const Bytes zeros(1 << 20, 0);
      for (int64_t left = holeBytes; left > 0 && ok; left -= int64_t(zeros.size())) {
        const size_t n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
        ok = std::fwrite(zeros.data(), 1, n, f) == n;
      }
      // The rest of the cut packet stays in out and is written straight after the zeros by the
      // common write below.
      out.erase(out.begin(), out.begin() + long(keep));
      written += holeBytes + int64_t(keep);
      holeWritten = true;
    }
    ok = ok && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    written += int64_t(out.size());
    out.clear();
  }
  // fclose comes first so that the file is closed even after a failed write; it also reports
  // errors in flushing the buffered data.
  return std::fclose(f) == 0 && ok;
}

}  // namespace ormex::bench
