// SPDX-License-Identifier: LGPL-2.1-or-later
// AAC in ADTS frames: sample rate and channels from the header (or from the
// program config element when the channel configuration is 0), bit rate from
// the lengths of successive frames.
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

const int32_t kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};

// Frames averaged for the bit rate when the span holds them.
constexpr int kFramesForRate = 16;

struct Header {
  int srIndex;
  int channelConfig;
  bool crc;
  size_t frameBytes;
  int blocks;
};

bool ReadHeader(const uint8_t* p, Header* h) {
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;  // sync, layer 00
  h->crc = (p[1] & 1) == 0;
  h->srIndex = (p[2] >> 2) & 0xF;
  h->channelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
  h->frameBytes = (static_cast<size_t>(p[3] & 3) << 11) | (static_cast<size_t>(p[4]) << 3) | (p[5] >> 5);
  h->blocks = (p[6] & 3) + 1;
  if (kSampleRates[h->srIndex] == 0 || (p[2] >> 6) == 3) return false;
  return h->frameBytes >= (h->crc ? 9u : 7u);
}

bool SameStream(const Header& a, const Header& b) {
  return a.srIndex == b.srIndex && a.channelConfig == b.channelConfig;
}

// Channels counted from the program config element that opens the raw data
// of a frame with channel configuration 0; 0 when there is none.
int ChannelsFromPce(const uint8_t* frame, size_t size, const Header& h) {
  size_t offset = h.crc ? 9 : 7;
  if (size <= offset) return 0;
  BitReader bits(frame + offset, size - offset);
  if (bits.Bits(3) != 5) return 0;  // ID_PCE
  bits.Skip(4 + 2 + 4);
  uint32_t front = bits.Bits(4), side = bits.Bits(4), back = bits.Bits(4);
  uint32_t lfe = bits.Bits(2);
  bits.Skip(3 + 4);
  if (bits.Bit()) bits.Skip(4);
  if (bits.Bit()) bits.Skip(4);
  if (bits.Bit()) bits.Skip(3);
  int channels = 0;
  for (uint32_t i = 0; i < front + side + back; ++i) {
    channels += bits.Bit() ? 2 : 1;
    bits.Skip(4);
  }
  channels += static_cast<int>(lfe);
  return bits.good() ? channels : 0;
}

}  // namespace

namespace {

// The bit rate and the rest, from a chain of frames that starts with first.
ScanResult Report(const Header& first, int channels, uint64_t bytes, uint64_t samples, size_t pos, AudioInfo* out) {
  out->sampleRate = kSampleRates[first.srIndex];
  out->channels = channels;
  out->bitsPerSample = 16;
  out->bitRate = static_cast<int32_t>(bytes * 8 * static_cast<uint64_t>(out->sampleRate) / samples);
  return {Scan::Found, pos};
}

// Walks the frames after the one counted last, whose successor would start
// at *at; false when the chain breaks (a false sync or another stream).
// Stops at kFramesForRate frames or where the span ends.
bool WalkChain(const uint8_t* data, size_t size, const Header& first, size_t* at, int* frames, uint64_t* bytes,
               uint64_t* samples) {
  while (*frames < kFramesForRate) {
    if (*at + 7 > size) return true;
    Header n;
    if (!ReadHeader(data + *at, &n) || !SameStream(n, first)) return false;
    *bytes += n.frameBytes;
    *samples += 1024u * n.blocks;
    ++*frames;
    *at += n.frameBytes;
  }
  return true;
}

ScanResult ScanFrames(const uint8_t* data, size_t size, bool alone, AudioInfo* out, AdtsChain* chain) {
  if (chain) chain->valid = false;
  for (size_t pos = 0; pos + 7 <= size; ++pos) {
    Header first;
    if (!ReadHeader(data + pos, &first)) continue;
    int channels = first.channelConfig == 7 ? 8 : first.channelConfig;
    if (channels == 0) {
      if (pos + first.frameBytes > size) {
        if (alone) continue;
        return {Scan::NeedMore, pos, pos + first.frameBytes};
      }
      channels = ChannelsFromPce(data + pos, first.frameBytes, first);
      if (channels == 0) continue;
    }
    // Walk the frames that follow; a broken chain means a false sync.
    uint64_t bytes = first.frameBytes, samples = 1024u * first.blocks;
    int frames = 1;
    size_t at = pos + first.frameBytes;
    const bool broken = !WalkChain(data, size, first, &at, &frames, &bytes, &samples);
    if (broken && frames < 2) continue;
    if (!alone && !broken && frames < kFramesForRate) {
      // The chain stopped at a header the span does not yet hold.
      if (chain) *chain = AdtsChain{true, first.srIndex, first.channelConfig, channels, frames, at - pos, bytes, samples};
      return {Scan::NeedMore, pos, at + 7};
    }
    return Report(first, channels, bytes, samples, pos, out);
  }
  return {Scan::NotFound, size > 6 ? size - 6 : 0};
}

}  // namespace

ScanResult ScanAdts(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  return ScanFrames(data, size, alone, out, nullptr);
}

ScanResult ScanAdtsGathering(const uint8_t* data, size_t size, bool alone, AudioInfo* out, AdtsChain* chain) {
  if (alone || !chain->valid) return ScanFrames(data, size, alone, out, alone ? nullptr : chain);
  // The span holds the bytes the chain was walked over, and more: its first
  // header and frames are what they were, so the walk goes on.
  Header first{};
  first.srIndex = chain->srIndex;
  first.channelConfig = chain->channelConfig;
  size_t at = chain->at;
  int frames = chain->frames;
  uint64_t bytes = chain->bytes, samples = chain->samples;
  const bool broken = !WalkChain(data, size, first, &at, &frames, &bytes, &samples);
  if (broken && frames < 2) return ScanFrames(data, size, alone, out, chain);  // the next candidates decide
  if (!broken && frames < kFramesForRate) {
    chain->at = at;
    chain->frames = frames;
    chain->bytes = bytes;
    chain->samples = samples;
    return {Scan::NeedMore, 0, at + 7};
  }
  chain->valid = false;
  return Report(first, chain->channels, bytes, samples, 0, out);
}

}  // namespace torvan
