// SPDX-License-Identifier: LGPL-2.1-or-later
// AC-3 (bsid up to 8) and E-AC-3 (bsid 16) sync frames, with the E-AC-3
// dependent substreams that extend a programme's channels.
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

// Looks for an AC-3 or E-AC-3 sync word in a byte span and reports the format of the programme
// that starts there. ScanAc3 passes each candidate to ReadFrame, which picks a header reader by
// bsid; the Frame it fills gives the size, and so the place where the next sync word is expected.
// Dependent substreams found from there on are merged into the channel and byte totals.
const uint16_t kAc3BitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
const int32_t kSampleRates[3] = {48000, 44100, 32000};
const int kAcmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
const int kBlocks[4] = {1, 2, 3, 6};

// Channel locations, one bit each (pairs count twice): the order of the
// E-AC-3 chanmap field, most significant bit first.
constexpr uint32_t kLeft = 1u << 15, kCentre = 1u << 14, kRight = 1u << 13, kLeftSurround = 1u << 12,
                   kRightSurround = 1u << 11, kCentreSurround = 1u << 8, kLfe = 1u << 0;
constexpr uint32_t kPairLocations = (1u << 10) | (1u << 9) | (1u << 6) | (1u << 5) | (1u << 4) | (1u << 2);

const uint32_t kAcmodLocations[8] = {
    kLeft | kRight,  // dual mono: two channels
    kCentre,
    kLeft | kRight,
    kLeft | kCentre | kRight,
    kLeft | kRight | kCentreSurround,
    kLeft | kCentre | kRight | kCentreSurround,
    kLeft | kRight | kLeftSurround | kRightSurround,
    kLeft | kCentre | kRight | kLeftSurround | kRightSurround,
};

int CountChannels(uint32_t locations) {
  int n = 0;
  for (uint32_t bit = 1; bit <= 0x8000u; bit <<= 1) {
    if (locations & bit) n += (kPairLocations & bit) ? 2 : 1;
  }
  return n;
}

struct Frame {
  int32_t sampleRate;
  int channels;
  int32_t bitRate;
  size_t bytes;
  int blocks;
  uint32_t locations;
  bool dependent;  // an E-AC-3 dependent substream: adds to the frame before it
};

bool ReadAc3(const uint8_t* p, size_t left, Frame* f) {
  BitReader bits(p + 2, left - 2);
  bits.Skip(16);  // crc1
  uint32_t fscod = bits.Bits(2);
  uint32_t frmsizecod = bits.Bits(6);
  uint32_t bsid = bits.Bits(5);
  bits.Skip(3);  // bsmod
  uint32_t acmod = bits.Bits(3);
  // The table lookups below rely on this: frmsizecod under 38 halves to at most 18, the last bit
  // rate, and fscod stays within the three sample rates.
  if (fscod == 3 || frmsizecod >= 38 || bsid > 8) return false;
  // These optional fields come before the LFE bit, so a wrong skip would take another bit for lfe.
  // acmod 7 skips four bits, acmod 2 skips two and acmod 1 none.
  if ((acmod & 1) && acmod != 1) bits.Skip(2);  // cmixlev
  if (acmod & 4) bits.Skip(2);                  // surmixlev
  if (acmod == 2) bits.Skip(2);                 // dsurmod
  uint32_t lfe = bits.Bit();
  if (bits.overrun()) return false;
  uint32_t kbps = kAc3BitRates[frmsizecod >> 1];
  size_t words;
  // Frame size in 16-bit words. 448 kbps gives 896 words at 48 kHz and 1344 at 32 kHz; at 44.1 kHz
  // the quotient 975.2 is cut to 975, and an odd frmsizecod adds one word.
  switch (fscod) {
    case 0: words = kbps * 2; break;
    case 1: words = kbps * 320 / 147 + (frmsizecod & 1); break;
    default: words = kbps * 3; break;
  }
  f->sampleRate = kSampleRates[fscod];
  f->channels = kAcmodChannels[acmod] + static_cast<int>(lfe);
  f->bitRate = static_cast<int32_t>(kbps * 1000);
  f->bytes = words * 2;
  f->blocks = 6;
  f->locations = kAcmodLocations[acmod] | (lfe ? kLfe : 0);
  f->dependent = false;
  return true;
}

// independentOnly: the frame must open a programme (independent substream 0).
bool ReadEac3(const uint8_t* p, size_t left, Frame* f, bool independentOnly) {
  BitReader bits(p + 2, left - 2);
  uint32_t streamType = bits.Bits(2);
  uint32_t substream = bits.Bits(3);
  uint32_t frmsiz = bits.Bits(11);
  uint32_t fscod = bits.Bits(2);
  int32_t sampleRate;
  int blocks = 6;
  if (fscod == 3) {
    uint32_t fscod2 = bits.Bits(2);
    if (fscod2 == 3) return false;
    sampleRate = kSampleRates[fscod2] / 2;
  } else {
    sampleRate = kSampleRates[fscod];
    blocks = kBlocks[bits.Bits(2)];
  }
  uint32_t acmod = bits.Bits(3);
  uint32_t lfe = bits.Bit();
  uint32_t bsid = bits.Bits(5);
  if (bits.overrun() || bsid != 16 || streamType == 3 || frmsiz < 2) return false;
  const bool dependent = streamType == 1;
  if (independentOnly && (dependent || substream != 0)) return false;
  uint32_t locations = kAcmodLocations[acmod] | (lfe ? kLfe : 0);
  if (dependent) {
    bits.Skip(5);                 // dialnorm
    if (bits.Bit()) bits.Skip(8);  // compr
    if (acmod == 0) {
      bits.Skip(5);
      if (bits.Bit()) bits.Skip(8);
    }
    if (bits.Bit()) locations = bits.Bits(16);  // chanmap
    if (bits.overrun()) return false;
  }
  f->sampleRate = sampleRate;
  f->channels = kAcmodChannels[acmod] + static_cast<int>(lfe);
  f->bytes = (static_cast<size_t>(frmsiz) + 1) * 2;
  f->blocks = blocks;
  // A block is 256 samples: 1536 bytes in 6 blocks at 48 kHz give 384000 bit/s.
  f->bitRate = static_cast<int32_t>(static_cast<uint64_t>(f->bytes) * 8 * sampleRate / (256u * blocks));
  f->locations = locations;
  f->dependent = dependent;
  return true;
}

bool ReadFrame(const uint8_t* p, size_t left, Frame* f) {
  if (left < 8 || p[0] != 0x0B || p[1] != 0x77) return false;
  // Both layouts keep bsid in the top five bits of byte 5, so it can be read before the layout is
  // known.
  uint32_t bsid = p[5] >> 3;
  return bsid <= 8 ? ReadAc3(p, left, f) : ReadEac3(p, left, f, true);
}

// The dependent substream at p, when its header is in the span.
bool ReadDependent(const uint8_t* p, size_t left, Frame* f) {
  // Twelve bytes hold the longest path to the end of chanmap: 74 bits after the sync word, with
  // acmod 0 and both optional 8-bit fields present.
  if (left < 12 || p[0] != 0x0B || p[1] != 0x77 || (p[5] >> 3) <= 10) return false;
  return ReadEac3(p, left, f, false) && f->dependent;
}

}  // namespace

size_t Ac3FrameBytes(const uint8_t* p, size_t left) {
  Frame f;
  return ReadFrame(p, left, &f) || ReadDependent(p, left, &f) ? f.bytes : 0;
}

ScanResult ScanAc3(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 2 <= size; ++pos) {
    if (data[pos] != 0x0B || data[pos + 1] != 0x77) continue;
    if (pos + 8 > size) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    Frame f;
    if (!ReadFrame(data + pos, size - pos, &f)) continue;
    size_t next = pos + f.bytes;
    // A pair of sync bytes inside audio data can pass the header checks, so the frame must end at
    // another sync word. With alone set, a frame reaching the end of the span is taken
    // unconfirmed.
    if (next + 2 > size) {
      if (!alone) return {Scan::NeedMore, pos};
    } else if (data[next] != 0x0B || data[next + 1] != 0x77) {
      continue;
    }
    // Dependent substreams that follow (7.1 and the like) add their
    // channels and their bytes. Only those whose header is in the span count.
    uint32_t locations = f.locations;
    uint64_t bytes = f.bytes;
    bool waiting = false;
    Frame d;
    while (next + 2 <= size && ReadDependent(data + next, size - next, &d)) {
      if (d.sampleRate != f.sampleRate) break;
      locations |= d.locations;
      bytes += d.bytes;
      next += d.bytes;
      // The span ends right after a dependent substream, so another may still follow; reporting
      // now could give too few channels.
      if (next + 2 > size) {
        waiting = !alone;
        break;
      }
      if (data[next] != 0x0B || data[next + 1] != 0x77) break;
    }
    if (waiting) return {Scan::NeedMore, pos};
    out->sampleRate = f.sampleRate;
    // The union counts a location once even if both substreams carry it. A 5.1 frame plus a
    // dependent one with both surrounds and one pair location gives 6 + 2 = 8 channels.
    out->channels = locations == f.locations ? f.channels : CountChannels(locations);
    out->bitsPerSample = 16;
    // Dependent substreams cover the same time as the first frame, so their bytes are added but
    // its duration is kept.
    out->bitRate = bytes == f.bytes
                       ? f.bitRate
                       : static_cast<int32_t>(bytes * 8 * static_cast<uint64_t>(f.sampleRate) / (256u * f.blocks));
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 7 ? size - 7 : 0};
}

}  // namespace torvan
