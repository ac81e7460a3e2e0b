// SPDX-License-Identifier: LGPL-2.1-or-later
// AAC in LOAS/LATM: the AudioSpecificConfig inside an AudioMuxElement's
// StreamMuxConfig.
#include <algorithm>

#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

const int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
// Channels of channelConfiguration 0 to 14; 0: a program config element tells.
const int32_t kConfigChannels[15] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8};

constexpr int kFramesMeasured = 16;
constexpr int kSbr = 5;
constexpr int kPs = 29;

uint32_t LatmValue(BitReader& bits) {
  uint32_t bytes = bits.Bits(2);
  uint32_t value = 0;
  for (uint32_t i = 0; i <= bytes; ++i) value = (value << 8) | bits.Bits(8);
  return value;
}

uint32_t ObjectType(BitReader& bits) {
  uint32_t type = bits.Bits(5);
  return type == 31 ? 32 + bits.Bits(6) : type;
}

int32_t Rate(BitReader& bits) {
  uint32_t index = bits.Bits(4);
  if (index == 15) return static_cast<int32_t>(bits.Bits(24));
  return index < 13 ? kRates[index] : 0;
}

struct Config {
  int32_t coreRate = 0;
  int32_t outputRate = 0;
  int32_t channels = 0;
};

bool ReadAudioSpecificConfig(BitReader& bits, Config* c) {
  uint32_t type = ObjectType(bits);
  c->coreRate = Rate(bits);
  uint32_t channelConfig = bits.Bits(4);
  c->outputRate = c->coreRate;
  if (type == kSbr || type == kPs) {
    c->outputRate = Rate(bits);
    type = ObjectType(bits);
  }
  if (bits.overrun() || type == 0 || c->coreRate == 0 || c->outputRate == 0 || channelConfig > 14) return false;
  c->channels = kConfigChannels[channelConfig];
  return c->channels != 0;
}

// StreamMuxConfig of the first program's first layer.
bool ReadStreamMuxConfig(BitReader& bits, Config* c, bool* ps) {
  uint32_t version = bits.Bit();
  if (version && bits.Bit()) return false;  // audioMuxVersionA: reserved
  if (version) LatmValue(bits);             // taraBufferFullness
  bits.Skip(1 + 6 + 4 + 3);                 // same time framing, subframes, programs, layers
  if (version) LatmValue(bits);             // ascLen
  BitReader peek = bits;
  bool ok = ReadAudioSpecificConfig(bits, c);
  *ps = ok && ObjectType(peek) == kPs;
  return ok;
}

}  // namespace

ScanResult ScanLatm(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 2 <= size; ++pos) {
    if (data[pos] != 0x56 || (data[pos + 1] & 0xE0) != 0xE0) continue;
    if (pos + 3 > size) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    const size_t length = (static_cast<size_t>(data[pos + 1] & 0x1F) << 8) | data[pos + 2];
    const size_t next = pos + 3 + length;
    if (next + 2 > size) {
      if (!alone) return {Scan::NeedMore, pos, next + 2 - pos};
      if (pos + 3 + 16 > size) break;
    } else if (data[next] != 0x56 || (data[next + 1] & 0xE0) != 0xE0) {
      continue;
    }
    BitReader bits(data + pos + 3, std::min(length, size - pos - 3));
    if (bits.Bit()) {  // useSameStreamMux: the config is in an earlier frame
      if (next <= size) pos = next - 1;
      continue;
    }
    Config c;
    bool ps = false;
    if (!ReadStreamMuxConfig(bits, &c, &ps)) continue;
    // The rate over the frames from this one on (sixteen of them, as far as
    // the span holds them without a state).
    uint64_t bytes = 3 + length;
    int frames = 1;
    for (size_t at = next; frames < kFramesMeasured && at + 3 <= size; ++frames) {
      if (data[at] != 0x56 || (data[at + 1] & 0xE0) != 0xE0) break;
      const size_t frame = 3 + ((static_cast<size_t>(data[at + 1] & 0x1F) << 8) | data[at + 2]);
      if (at + frame > size) break;
      bytes += frame;
      at += frame;
    }
    if (frames < kFramesMeasured && !alone) return {Scan::NeedMore, pos};
    out->sampleRate = c.outputRate;
    out->channels = ps && c.channels == 1 ? 2 : c.channels;
    out->bitsPerSample = 16;
    // A frame holds 1024 samples at the core rate.
    out->bitRate = ClampBitRate(bytes * 8 * static_cast<uint64_t>(c.coreRate) / (1024u * frames));
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 2 ? size - 2 : 0};
}

}  // namespace torvan
