// SPDX-License-Identifier: LGPL-2.1-or-later
// Blu-ray LPCM: the 4-byte header that opens every PES payload.
#include "codecs.h"

namespace torvan {
namespace {

// Channels of each channel_assignment; 0: reserved.
const int kChannels[16] = {0, 1, 0, 2, 3, 3, 4, 4, 5, 6, 7, 8, 0, 0, 0, 0};

int32_t Rate(uint32_t code) {
  switch (code) {
    case 1: return 48000;
    case 4: return 96000;
    case 5: return 192000;
    default: return 0;
  }
}

}  // namespace

ScanResult ScanLpcm(const uint8_t* data, size_t size, bool, AudioInfo* out) {
  if (size < 4) return {Scan::NotFound, 0};
  const int channels = kChannels[data[2] >> 4];
  const int32_t rate = Rate(data[2] & 0x0F);
  const uint32_t bitsCode = data[3] >> 6;
  if (channels == 0 || rate == 0 || bitsCode == 0) return {Scan::NotFound, size};
  const int bits = bitsCode == 1 ? 16 : bitsCode == 2 ? 20 : 24;
  out->sampleRate = rate;
  out->channels = channels;
  out->bitsPerSample = bits;
  // Samples are carried in 16 or 24 bits, channels in pairs.
  const int carried = (channels + 1) / 2 * 2;
  out->bitRate = static_cast<int32_t>(static_cast<int64_t>(rate) * carried * (bits == 16 ? 16 : 24));
  return {Scan::Found, 0};
}

}  // namespace torvan
