// SPDX-License-Identifier: LGPL-2.1-or-later
// MPEG-1/2 video: sequence header, refined by the MPEG-2 sequence extension.
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

// Looks for a sequence header, reads the basic size and rates from it, then widens them with the
// MPEG-2 extension if that is the next start code. The extension supplies only high bits and a
// rate factor, so it cannot be used without the header before it. When the span ends before the
// two can be told apart, more data is requested, unless alone is set and the header's own values
// stand. Codes above 8 in the frame rate table are zero and get rejected.
const double kFrameRates[16] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

constexpr size_t kSequenceHeaderBytes = 8;  // after the start code, without matrices

}  // namespace

ScanResult ScanMpegVideo(const uint8_t* data, size_t size, bool alone, VideoInfo* out) {
  size_t pos = FindStartCode(data, size, 0);
  while (pos < size) {
    if (pos + 3 >= size) return {Scan::NeedMore, pos};
    if (data[pos + 3] != 0xB3) {
      pos = FindStartCode(data, size, pos + 3);
      continue;
    }
    const uint8_t* body = data + pos + 4;
    size_t left = size - pos - 4;
    // The fields with both matrix flags clear fill exactly 64 bits, so fewer than 8 bytes cannot
    // hold a header.
    if (left < kSequenceHeaderBytes) return {Scan::NeedMore, pos};
    BitReader bits(body, left);
    uint32_t width = bits.Bits(12);
    uint32_t height = bits.Bits(12);
    uint32_t aspect = bits.Bits(4);
    uint32_t rateCode = bits.Bits(4);
    uint32_t rateValue = bits.Bits(18);
    bits.Marker();
    bits.Skip(10 + 1);  // vbv_buffer_size, constrained_parameters_flag
    if (bits.Bit()) bits.Skip(64 * 8);
    // This flag sits behind the first matrix, so its position depends on the flag before it.
    if (bits.Bit()) bits.Skip(64 * 8);
    if (bits.overrun()) return {Scan::NeedMore, pos};
    if (!bits.good() || width == 0 || height == 0 || aspect == 0 || rateCode == 0 || rateCode > 8) {
      pos = FindStartCode(data, size, pos + 3);
      continue;
    }
    // Rounded up to a whole byte, so that the search starts behind the matrices and cannot match
    // inside them.
    size_t headerEnd = pos + 4 + (bits.bitPosition() + 7) / 8;

    VideoInfo info;
    double rate = kFrameRates[rateCode];
    uint64_t bitRate = rateValue;
    bool variable = rateValue == 0x3FFFF;

    // An MPEG-2 stream puts its sequence extension right after the header.
    size_t next = FindStartCode(data, size, headerEnd);
    // Five bytes are needed: the start code and the byte whose upper half identifies the
    // extension.
    if (next + 5 > size) {
      if (!alone) return {Scan::NeedMore, pos};
    } else if (data[next + 3] == 0xB5 && (data[next + 4] >> 4) == 1) {
      BitReader ext(data + next + 4, size - next - 4);
      ext.Skip(4 + 8 + 1 + 2);  // extension id, profile/level, progressive, chroma
      // Adds bits 12 and 13 above the header's 12: a base of 3584 with extension 1 gives 4096 +
      // 3584 = 7680.
      width |= ext.Bits(2) << 12;
      height |= ext.Bits(2) << 12;
      uint32_t rateExt = ext.Bits(12);
      ext.Marker();
      ext.Skip(8 + 1);  // vbv_buffer_size_extension, low_delay
      uint32_t n = ext.Bits(2);
      uint32_t d = ext.Bits(5);
      if (ext.overrun()) {
        if (!alone) return {Scan::NeedMore, pos};
      } else if (ext.good()) {
        // Both parts are coded minus one: 50 with n = 0 and d = 1 gives 25.
        rate = rate * (n + 1) / (d + 1);
        // All ones in the base field is an encoder's "unknown".
        variable = variable && (rateExt == 0 || rateExt == 0xFFF);
        // The 12 extension bits go above the header's 18, so the sum is still in units of 400 bits
        // per second.
        bitRate |= static_cast<uint64_t>(rateExt) << 18;
      }
    }
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.frameRate = rate;
    bitRate *= 400;
    // A variable, zero or too large rate leaves the bit rate as VideoInfo initialises it.
    if (!variable && bitRate > 0 && bitRate <= 0x7FFFFFFF) info.bitRate = static_cast<int32_t>(bitRate);
    *out = info;
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 3 ? size - 3 : 0};
}

}  // namespace torvan
