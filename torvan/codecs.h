// SPDX-License-Identifier: LGPL-2.1-or-later
// Header parsers of the codec manager. Each one scans a contiguous span of
// elementary-stream bytes (one packet's, or what a stream's context gathered)
// and reports what it found there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvan {

struct VideoInfo {
  int32_t width = 0;
  int32_t height = 0;
  double frameRate = 0.0;  // 0: the header does not say
  int32_t bitRate = 0;     // 0: not declared
};

struct AudioInfo {
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  int32_t bitRate = 0;
};

enum class Scan {
  NotFound,  // no header starts here; only the last few bytes may matter
  NeedMore,  // a header starts at resume but the span ends before it is whole
  Found,
};

struct ScanResult {
  Scan status = Scan::NotFound;
  size_t resume = 0;  // NotFound/NeedMore: first byte worth keeping
  // NeedMore: a span shorter than this (counted from the same start) gives
  // the same answer again; 0 when the scanner cannot tell.
  size_t needSize = 0;
};

// alone: the span is all there will be (a call without a context), so a
// header that can only be confirmed by bytes beyond the span is taken as it is.
ScanResult ScanMpegVideo(const uint8_t* data, size_t size, bool alone, VideoInfo* out);
ScanResult ScanMpeg4Video(const uint8_t* data, size_t size, bool alone, VideoInfo* out);
ScanResult ScanH264(const uint8_t* data, size_t size, bool alone, VideoInfo* out);
ScanResult ScanVc1(const uint8_t* data, size_t size, bool alone, VideoInfo* out);
ScanResult ScanHevc(const uint8_t* data, size_t size, bool alone, VideoInfo* out);
// The size only: the rate comes from the stamps.
ScanResult ScanVvc(const uint8_t* data, size_t size, bool alone, VideoInfo* out);

ScanResult ScanMpegAudio(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
ScanResult ScanAdts(const uint8_t* data, size_t size, bool alone, AudioInfo* out);

// Where ScanAdts stopped walking a chain of frames for want of bytes, the
// chain's first header at offset 0 of the span. A context that only appends
// to the same span goes on from there instead of walking the chain again.
struct AdtsChain {
  bool valid = false;
  int32_t srIndex = 0;
  int32_t channelConfig = 0;
  int32_t channels = 0;
  int frames = 0;
  size_t at = 0;  // offset of the header the span did not yet hold
  uint64_t bytes = 0;
  uint64_t samples = 0;
};

// ScanAdts with a chain to go on with (when valid) and to keep for the next
// call (valid only after a NeedMore at offset 0 of a chain). With alone set
// it is ScanAdts.
ScanResult ScanAdtsGathering(const uint8_t* data, size_t size, bool alone, AudioInfo* out, AdtsChain* chain);
ScanResult ScanAc3(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
// Bytes of the AC-3 or E-AC-3 frame at p; 0 when none starts there.
size_t Ac3FrameBytes(const uint8_t* p, size_t left);
ScanResult ScanDts(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
ScanResult ScanDtsHd(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
ScanResult ScanLatm(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
ScanResult ScanTrueHd(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
ScanResult ScanOpus(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
ScanResult ScanAc4(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
ScanResult ScanMpegH(const uint8_t* data, size_t size, bool alone, AudioInfo* out);
// The header at the start of a PES payload: only a packet that starts one
// is worth scanning.
ScanResult ScanLpcm(const uint8_t* data, size_t size, bool alone, AudioInfo* out);

// Start codes (00 00 01 xx): position of the first one at or after from, or
// size when there is none.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from);

// The bytes of a NAL-style unit with emulation-prevention bytes (00 00 03)
// removed.
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, size_t size);

// What a parameter-set parser made of its bytes: a result, too few bytes
// (more may come), or not a parameter set it can read.
enum class Parse { Ok, Short, Bad };

// The first sequence parameter set of a NAL stream (H.264, HEVC, VVC): at each
// start code whose NAL header (kHeaderBytes after the start code) isSps
// accepts, parse gets the unit's payload without emulation prevention.
template <size_t kHeaderBytes, typename IsSps, typename ParseSps>
ScanResult ScanNalParameterSet(const uint8_t* data, size_t size, bool alone, IsSps isSps, ParseSps parse) {
  size_t pos = FindStartCode(data, size, 0);
  while (pos < size) {
    if (pos + 3 + kHeaderBytes > size) return {Scan::NeedMore, pos};
    if (!isSps(data + pos + 3)) {
      pos = FindStartCode(data, size, pos + 3);
      continue;
    }
    const size_t body = pos + 3 + kHeaderBytes;
    const size_t end = FindStartCode(data, size, body);
    const Parse result = parse(RemoveEmulationPrevention(data + body, end - body));
    if (result == Parse::Ok) return {Scan::Found, pos};
    if (result == Parse::Short && end == size && !alone) return {Scan::NeedMore, pos};
    pos = end;
  }
  return {Scan::NotFound, size > 2 + kHeaderBytes ? size - 2 - kHeaderBytes : 0};
}

// Frame rate from the step between time stamps (100 ns), rounded to the
// standard rate within 1 % of it (stamps are often rounded themselves).
double FrameRateFromStep(double step100ns);
double RoundStampRate(double rate);

// Mean step of sorted stamps over the steps of one frame (those under 1.5
// times the smallest); 0 without two distinct stamps.
double MeanFrameStep(std::vector<int64_t> stamps);

// The rate of a stream's stamps (100 ns, any order): their mean step,
// rounded to a standard rate within 1 %.
double FrameRateFromStamps(std::vector<int64_t> stamps);

// A bit rate worked out from a header's fields, held to what the 32-bit
// field can hold (hostile headers give absurd values).
int32_t ClampBitRate(uint64_t bitsPerSecond);

// A rational rate snapped the same way (exact for num/den given by headers).
double SnapFrameRate(double rate);

}  // namespace torvan
