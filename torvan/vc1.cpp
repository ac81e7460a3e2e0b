// SPDX-License-Identifier: LGPL-2.1-or-later
// VC-1 advanced profile: the sequence header (start code 00 00 01 0F).
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {


// Fields are read strictly in stream order, so a skipped or resized field shifts everything after
// it. out is written only on Ok; Bad and Short leave it as the caller had it.
Parse ParseSequenceHeader(const std::vector<uint8_t>& body, VideoInfo* out) {
  static const double kRateNumerators[8] = {0, 24000, 25000, 30000, 50000, 60000, 48000, 72000};
  BitReader bits(body.data(), body.size());
  if (bits.Bits(2) != 3) return Parse::Bad;  // only the advanced profile has this header
  uint32_t level = bits.Bits(3);
  if (level > 4) return Parse::Bad;
  if (bits.Bits(2) != 1) return Parse::Bad;  // COLORDIFF_FORMAT 4:2:0
  bits.Skip(3 + 5 + 1);                      // FRMRTQ/BITRTQ_POSTPROC, POSTPROCFLAG
  // The 12-bit code counts pairs of pixels less one: 959 gives (959 + 1) * 2 = 1920, and the
  // largest possible size is 8192.
  uint32_t codedWidth = (bits.Bits(12) + 1) * 2;
  uint32_t codedHeight = (bits.Bits(12) + 1) * 2;
  bits.Skip(1 + 1 + 1 + 1 + 1 + 1);          // PULLDOWN .. PSF
  uint32_t width = codedWidth, height = codedHeight;
  double frameRate = 0.0;
  if (bits.Bit()) {  // DISPLAY_EXT
    width = bits.Bits(14) + 1;
    height = bits.Bits(14) + 1;
    if (bits.Bit() && bits.Bits(4) == 15) bits.Skip(16);  // aspect ratio
    if (bits.Bit()) {                                     // FRAMERATE_FLAG
      if (bits.Bit() == 0) {
        uint32_t nr = bits.Bits(8);
        uint32_t dr = bits.Bits(4);
        // Numerator 1 with divisor code 2 gives 24000 / 1001, about 23.976. The range test also
        // keeps nr inside the table; other codes leave the rate at 0.
        if (nr >= 1 && nr <= 7 && (dr == 1 || dr == 2)) frameRate = kRateNumerators[nr] / (dr == 1 ? 1000.0 : 1001.0);
      } else {
        // Steps of 1/32 frame per second: 799 gives 800 / 32 = 25.
        frameRate = (bits.Bits(16) + 1) / 32.0;
      }
    }
    if (bits.Bit()) bits.Skip(24);  // colour format
  }
  uint64_t bitRate = 0;
  if (bits.Bit()) {  // HRD_PARAM_FLAG
    uint32_t buckets = bits.Bits(5);
    uint32_t exponent = bits.Bits(4);
    bits.Skip(4);
    if (buckets == 0) return Parse::Bad;
    // Only the first bucket's rate is kept. The result can reach 65536 << 21, hence the 64-bit
    // type; 15624 with exponent 0 gives 15625 * 64 = 1000000.
    bitRate = static_cast<uint64_t>(bits.Bits(16) + 1) << (exponent + 6);
    bits.Skip(16 + 32 * (buckets - 1));
  }
  // Tested before good() so that a header cut off by the end of its bytes is reported as Short,
  // which the scan may retry with more data.
  if (bits.overrun()) return Parse::Short;
  if (!bits.good()) return Parse::Bad;
  VideoInfo info;
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);
  info.frameRate = frameRate;
  if (bitRate <= 0x7FFFFFFF) info.bitRate = static_cast<int32_t>(bitRate);
  *out = info;
  return Parse::Ok;
}

}  // namespace

ScanResult ScanVc1(const uint8_t* data, size_t size, bool alone, VideoInfo* out) {
  size_t pos = FindStartCode(data, size, 0);
  while (pos < size) {
    if (pos + 3 >= size) return {Scan::NeedMore, pos};
    if (data[pos + 3] != 0x0F) {
      pos = FindStartCode(data, size, pos + 3);
      continue;
    }
    size_t end = FindStartCode(data, size, pos + 4);
    std::vector<uint8_t> body = RemoveEmulationPrevention(data + pos + 4, end - pos - 4);
    Parse result = ParseSequenceHeader(body, out);
    if (result == Parse::Ok) return {Scan::Found, pos};
    // More data can only help when the body ran to the end of the buffer. A short body closed by
    // another start code is final, and the search goes on from that code.
    if (result == Parse::Short && end == size && !alone) return {Scan::NeedMore, pos};
    pos = end;
  }
  // The last three bytes may begin a start code that the next buffer completes, so 1000 bytes
  // resume at 997.
  return {Scan::NotFound, size > 3 ? size - 3 : 0};
}

}  // namespace torvan
