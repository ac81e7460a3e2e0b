// SPDX-License-Identifier: LGPL-2.1-or-later
// MPEG-4 Part 2 video: the video object layer header.
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {

// Searches for a start code from 0x20 to 0x2F and decodes the header behind it far enough to get
// the size, frame rate and bit rate. Flags decide which fields are present, so each optional block
// has to be consumed before the next field can be located. A rejected header sends the search on
// to the next start code, while one cut off by the end of the span asks for more data unless alone
// is set. The result is stored only when a header is accepted.
ScanResult ScanMpeg4Video(const uint8_t* data, size_t size, bool alone, VideoInfo* out) {
  size_t pos = FindStartCode(data, size, 0);
  while (pos < size) {
    if (pos + 3 >= size) return {Scan::NeedMore, pos};
    uint8_t code = data[pos + 3];
    if (code < 0x20 || code > 0x2F) {
      pos = FindStartCode(data, size, pos + 3);
      continue;
    }
    size_t end = FindStartCode(data, size, pos + 4);
    // The reader ends at the next start code, so a short header cannot take its fields from the
    // following unit.
    BitReader bits(data + pos + 4, end - pos - 4);
    bits.Skip(1);  // random_accessible_vol
    uint32_t objectType = bits.Bits(8);
    uint32_t verid = 1;
    if (bits.Bit()) {
      verid = bits.Bits(4);
      bits.Skip(3);
    }
    if (bits.Bits(4) == 15) bits.Skip(16);  // extended pixel aspect ratio
    uint32_t vbvBitRate = 0;
    if (bits.Bit()) {       // vol_control_parameters
      bits.Skip(2 + 1);     // chroma_format, low_delay
      if (bits.Bit()) {     // vbv_parameters
        uint32_t high = bits.Bits(15);
        bits.Marker();
        uint32_t low = bits.Bits(15);
        bits.Marker();
        // The rate is split into two 15-bit halves around a marker bit. It counts units of 400
        // bits per second: 2500 becomes 1000000.
        vbvBitRate = (high << 15) | low;
        bits.Skip(15);
        bits.Marker();
        bits.Skip(3 + 11);
        bits.Marker();
        bits.Skip(15);
        bits.Marker();
      }
    }
    uint32_t shape = bits.Bits(2);
    if (shape == 3 && verid != 1) bits.Skip(4);
    bits.Marker();
    uint32_t resolution = bits.Bits(16);
    bits.Marker();
    uint32_t fixedIncrement = 0;
    if (bits.Bit()) {
      // Finds the width of the increment field, enough for values below resolution but at least 1
      // bit: 25 needs 5 bits, 30000 needs 15.
      int incrementBits = 1;
      while (incrementBits < 16 && (1u << incrementBits) < resolution) ++incrementBits;
      fixedIncrement = bits.Bits(incrementBits);
    }
    uint32_t width = 0, height = 0;
    if (shape == 0) {  // rectangular: the only shape that states a size
      bits.Marker();
      width = bits.Bits(13);
      bits.Marker();
      height = bits.Bits(13);
      bits.Marker();
    }
    // Only a header that touches the end of the span can be completed by more data; an overrun
    // before another start code is rejected below.
    if (bits.overrun() && end == size && !alone) return {Scan::NeedMore, pos};
    // Other shapes leave width and height at 0 and are passed over here.
    if (!bits.good() || objectType == 0 || resolution == 0 || width == 0 || height == 0) {
      pos = end;
      continue;
    }
    VideoInfo info;
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    if (fixedIncrement != 0) info.frameRate = static_cast<double>(resolution) / fixedIncrement;
    uint64_t bitRate = static_cast<uint64_t>(vbvBitRate) * 400;
    if (bitRate <= 0x7FFFFFFF) info.bitRate = static_cast<int32_t>(bitRate);
    *out = info;
    return {Scan::Found, pos};
  }
  // Stops three bytes before the end, where a start code may begin.
  return {Scan::NotFound, size > 3 ? size - 3 : 0};
}

}  // namespace torvan
