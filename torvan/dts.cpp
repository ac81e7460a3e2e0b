// SPDX-License-Identifier: LGPL-2.1-or-later
// DTS core frames (16-bit big-endian sync 7FFE8001), and DTS-HD: a core
// followed by an extension substream (sync 64582025), or that substream alone.
#include <algorithm>

#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

// Finds DTS core frames and DTS-HD extension substreams in a byte span and reports their audio
// format. ScanDts takes a core frame that is followed by another core sync. ScanDtsHd starts at
// either kind of sync: after a core it looks for a substream at the core's end and prefers the
// channels and sample size stated there, while a substream alone must state its own rate and
// channels. ReadCore and ReadSubstream decode the headers, and bit rates are mostly worked out
// from frame size and duration.
const int32_t kSampleRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050,
                                  44100, 0, 0, 12000, 24000, 48000, 0, 0};
const int32_t kBitRates[29] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                               256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                               960000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                               1536000, 1920000, 2048000, 3072000, 3840000};
const int kAmodeChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
const int kPcmBits[8] = {16, 16, 20, 20, 0, 24, 24, 0};

// ReadCore's longest path is 82 bits after the 4-byte sync, which is 11 bytes, hence 15.
constexpr size_t kHeaderBytes = 15;

struct Core {
  int32_t sampleRate;
  int channels;
  int bitsPerSample;
  int32_t bitRate;  // 0: open, variable or lossless
  uint32_t frameBytes;
  uint32_t samples;
};

bool IsCoreSync(const uint8_t* p) { return p[0] == 0x7F && p[1] == 0xFE && p[2] == 0x80 && p[3] == 0x01; }
bool IsSubstreamSync(const uint8_t* p) { return p[0] == 0x64 && p[1] == 0x58 && p[2] == 0x20 && p[3] == 0x25; }

// The core frame header at p (kHeaderBytes of it in the span).
bool ReadCore(const uint8_t* p, size_t left, Core* core) {
  BitReader bits(p + 4, left - 4);
  bits.Skip(1 + 5);  // FTYPE, SHORT
  uint32_t crcPresent = bits.Bit();
  uint32_t blocks = bits.Bits(7) + 1;
  uint32_t frameBytes = bits.Bits(14) + 1;
  uint32_t amode = bits.Bits(6);
  uint32_t sfreq = bits.Bits(4);
  uint32_t rate = bits.Bits(5);
  bits.Skip(1 + 1 + 1 + 1 + 1 + 3 + 1 + 1);  // MIX .. ASPF
  uint32_t lff = bits.Bits(2);
  bits.Skip(1);  // HFLAG
  if (crcPresent) bits.Skip(16);
  bits.Skip(1 + 4 + 2);  // FILTS, VERNUM, CHIST
  uint32_t pcmr = bits.Bits(3);
  // Zero entries in the rate and sample-size tables mark codes to refuse. amode has six bits but
  // its table only 16 entries, so it is checked before the lookup.
  if (bits.overrun() || blocks < 6 || frameBytes < 96 || amode > 15 || kSampleRates[sfreq] == 0 || lff == 3 ||
      kPcmBits[pcmr] == 0) {
    return false;
  }
  core->sampleRate = kSampleRates[sfreq];
  core->channels = kAmodeChannels[amode] + (lff != 0 ? 1 : 0);
  core->bitsPerSample = kPcmBits[pcmr];
  core->bitRate = rate < 29 ? kBitRates[rate] : 0;
  core->frameBytes = frameBytes;
  core->samples = blocks * 32;
  return true;
}

// samples must not be zero; ReadCore guarantees at least 6 * 32 = 192. A frame of 1006 bytes and
// 512 samples at 48 kHz gives 754500 bit/s.
int32_t MeasuredRate(uint64_t bytes, int32_t sampleRate, uint32_t samples) {
  return ClampBitRate(bytes * 8 * static_cast<uint64_t>(sampleRate) / samples);
}

}  // namespace

ScanResult ScanDts(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 4 <= size; ++pos) {
    if (!IsCoreSync(data + pos)) continue;
    if (pos + kHeaderBytes > size) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    Core core;
    if (!ReadCore(data + pos, size - pos, &core)) continue;
    size_t next = pos + core.frameBytes;
    // Four sync bytes can occur inside audio data, so a different value at the frame's end sends
    // the search on from the next byte. A core followed by an extension substream is passed over
    // here too; ScanDtsHd handles that.
    if (next + 4 <= size && !IsCoreSync(data + next)) continue;
    if (next + 4 > size && !alone) return {Scan::NeedMore, pos};
    out->sampleRate = core.sampleRate;
    out->channels = core.channels;
    out->bitsPerSample = core.bitsPerSample;
    // Open, variable or lossless: measure the frame.
    out->bitRate = core.bitRate != 0 ? core.bitRate : MeasuredRate(core.frameBytes, core.sampleRate, core.samples);
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 14 ? size - 14 : 0};
}

namespace {

const int32_t kMaxSampleRates[16] = {8000,  16000, 32000,  64000, 128000, 22050, 44100, 88200,
                                     176400, 352800, 12000, 24000, 48000, 96000, 192000, 384000};
const int32_t kReferenceClocks[4] = {32000, 44100, 48000, 0};

constexpr size_t kSubstreamHeaderMax = 64;  // enough for the first asset's rate and channels

struct Substream {
  size_t bytes = 0;           // the whole extension substream
  int32_t sampleRate = 0;     // 0: not stated
  int channels = 0;
  int bitsPerSample = 0;
  uint64_t clock = 0;
  uint32_t frameSamples = 0;  // at the reference clock
};

// The extension substream header at p (sync 64582025).
bool ReadSubstream(const uint8_t* p, size_t left, Substream* s) {
  // Reading stops at 64 bytes even if more are there, so the result does not change as the span
  // grows beyond that.
  BitReader bits(p + 4, std::min(left, kSubstreamHeaderMax) - 4);
  bits.Skip(8);  // UserDefinedBits
  uint32_t index = bits.Bits(2);
  bool longHeader = bits.Bit();
  bits.Bits(longHeader ? 12 : 8);  // nuExtSSHeaderSize
  s->bytes = bits.Bits(longHeader ? 20 : 16) + 1;
  if (bits.overrun()) return false;
  bool staticFields = bits.Bit();
  uint32_t presentations = 1, assets = 1;
  if (staticFields) {
    uint32_t clockCode = bits.Bits(2);
    uint32_t durationCode = bits.Bits(3);
    s->clock = static_cast<uint64_t>(kReferenceClocks[clockCode]);
    s->frameSamples = (durationCode + 1) * 512;
    if (bits.Bit()) bits.Skip(36);  // time stamp
    presentations = bits.Bits(3) + 1;
    assets = bits.Bits(3) + 1;
    uint32_t active[8] = {};
    // All presentation masks come first, then one byte for each bit set in them. With index 1 and
    // masks 3 and 1, three bytes are skipped.
    for (uint32_t i = 0; i < presentations; ++i) active[i] = bits.Bits(index + 1);
    for (uint32_t i = 0; i < presentations; ++i) {
      for (uint32_t j = 0; j <= index; ++j) {
        if ((active[i] >> j) & 1) bits.Skip(8);
      }
    }
    if (bits.Bit()) {  // bMixMetadataEnbl
      bits.Skip(2);
      uint32_t maskBits = (bits.Bits(2) + 1) << 2;
      uint32_t configs = bits.Bits(2) + 1;
      for (uint32_t i = 0; i < configs; ++i) bits.Skip(maskBits);
    }
  }
  for (uint32_t i = 0; i < assets; ++i) bits.Skip(longHeader ? 20 : 16);  // nuAssetFsize
  bits.Skip(9 + 3);  // nuAssetDescriptFsize, nuAssetIndex
  if (staticFields) {
    if (bits.Bit()) bits.Skip(4);
    if (bits.Bit()) bits.Skip(24);
    if (bits.Bit()) bits.Skip(8 * (bits.Bits(10) + 1));
    s->bitsPerSample = static_cast<int>(bits.Bits(5)) + 1;
    s->sampleRate = kMaxSampleRates[bits.Bits(4)];
    s->channels = static_cast<int>(bits.Bits(8)) + 1;
  }
  // Past the end the reader returns zeros, which the lines above would turn into 8000 Hz, one
  // channel and one bit. They are cleared to mean not stated, while bytes stays valid for the bit
  // rate.
  if (bits.overrun()) {  // a long info text: the substream is there, its channels unread
    s->sampleRate = 0;
    s->channels = 0;
    s->bitsPerSample = 0;
  }
  return !staticFields || s->clock != 0;
}

}  // namespace

ScanResult ScanDtsHd(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 4 <= size; ++pos) {
    const bool core = IsCoreSync(data + pos);
    if (!core && !IsSubstreamSync(data + pos)) continue;
    Core c{};
    size_t at = pos;
    if (core) {
      if (pos + kHeaderBytes > size) {
        if (alone) break;
        return {Scan::NeedMore, pos};
      }
      if (!ReadCore(data + pos, size - pos, &c)) continue;
      at = pos + c.frameBytes;
    }
    // The extension substream after the core, or alone (DTS Express).
    if (at + kSubstreamHeaderMax > size && !alone) return {Scan::NeedMore, pos, at + kSubstreamHeaderMax - pos};
    Substream s;
    const bool extension = at + 16 <= size && IsSubstreamSync(data + at) && ReadSubstream(data + at, size - at, &s);
    if (!core && !extension) continue;
    // Without a readable extension the core must be followed by another core, unless fewer than
    // four bytes remain, which happens only with alone set.
    if (core && !extension && at + 4 <= size && !IsCoreSync(data + at)) continue;
    if (core) {
      out->sampleRate = c.sampleRate;
      out->channels = extension && s.channels != 0 ? s.channels : c.channels;
      out->bitsPerSample = extension && s.bitsPerSample != 0 ? s.bitsPerSample : c.bitsPerSample;
      out->bitRate = MeasuredRate(c.frameBytes + (extension ? s.bytes : 0), c.sampleRate, c.samples);
    } else {
      // Also keeps the division below from a zero frameSamples: that occurs only without static
      // fields, and then sampleRate is 0 as well.
      if (s.sampleRate == 0 || s.channels == 0) continue;
      out->sampleRate = s.sampleRate;
      out->channels = s.channels;
      out->bitsPerSample = s.bitsPerSample;
      // frameSamples counts ticks of the reference clock, not of sampleRate. 2048 bytes over 4096
      // ticks at 48000 give 192000 bit/s.
      out->bitRate = ClampBitRate(static_cast<uint64_t>(s.bytes) * 8 * s.clock / s.frameSamples);
    }
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 14 ? size - 14 : 0};
}

}  // namespace torvan
