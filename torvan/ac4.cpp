// SPDX-License-Identifier: LGPL-2.1-or-later
// AC-4: the sync frame (AC40, or AC41 with a CRC) and the rates at the
// start of its table of contents.
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

// Frame rates of frame_rate_index at 48 kHz; at 44.1 kHz only index 13 is
// defined (2048 samples a frame).
const double kFrameRates48[14] = {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0, 48000.0 / 1001, 48.0,
                                  50.0, 60000.0 / 1001, 60.0, 100.0, 120000.0 / 1001, 120.0, 48000.0 / 2048};

uint32_t VariableBits(BitReader& bits, int n) {
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value += bits.Bits(n);
    if (!bits.Bit()) break;
    value = (value << n) + (1u << n);
  }
  return value;
}

bool IsSync(const uint8_t* p) { return p[0] == 0xAC && (p[1] == 0x40 || p[1] == 0x41); }

}  // namespace

ScanResult ScanAc4(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 2 <= size; ++pos) {
    if (!IsSync(data + pos)) continue;
    if (pos + 11 > size) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    size_t header = 4;
    size_t frameSize = (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
    if (frameSize == 0xFFFF) {
      frameSize = (static_cast<size_t>(data[pos + 4]) << 16) | (static_cast<size_t>(data[pos + 5]) << 8) |
                  data[pos + 6];
      header = 7;
    }
    const size_t total = header + frameSize + (data[pos + 1] == 0x41 ? 2 : 0);
    if (frameSize == 0) continue;
    const size_t next = pos + total;
    if (next + 2 <= size && !IsSync(data + next)) continue;
    if (next + 2 > size && !alone) return {Scan::NeedMore, pos, next + 2 - pos};
    BitReader bits(data + pos + header, 4);
    uint32_t version = bits.Bits(2);
    if (version == 3) version += VariableBits(bits, 2);
    bits.Skip(10);  // sequence_counter
    if (bits.Bit()) {  // b_wait_frames
      if (bits.Bits(3) > 0) bits.Skip(2);
    }
    const bool rate48 = bits.Bit();
    const uint32_t rateIndex = bits.Bits(4);
    if (bits.overrun() || version > 2 || rateIndex > 13 || (!rate48 && rateIndex != 13)) continue;
    const double frameRate = rate48 ? kFrameRates48[rateIndex] : 44100.0 / 2048;
    out->sampleRate = rate48 ? 48000 : 44100;
    out->channels = 0;  // in the presentation info, which is not read
    out->bitsPerSample = 16;
    out->bitRate = ClampBitRate(static_cast<uint64_t>(static_cast<double>(total) * 8 * frameRate + 0.5));
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 1 ? size - 1 : 0};
}

}  // namespace torvan
