// AC-3 (bsid up to 8) and E-AC-3 (bsid 16) sync frames.
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

const uint16_t kAc3BitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
const int32_t kSampleRates[3] = {48000, 44100, 32000};
const int kAcmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
const int kBlocks[4] = {1, 2, 3, 6};

struct Frame {
  int32_t sampleRate;
  int channels;
  int32_t bitRate;
  size_t bytes;
};

bool ReadAc3(const uint8_t* p, size_t left, Frame* f) {
  BitReader bits(p + 2, left - 2);
  bits.Skip(16);  // crc1
  uint32_t fscod = bits.Bits(2);
  uint32_t frmsizecod = bits.Bits(6);
  uint32_t bsid = bits.Bits(5);
  bits.Skip(3);  // bsmod
  uint32_t acmod = bits.Bits(3);
  if (fscod == 3 || frmsizecod >= 38 || bsid > 8) return false;
  if ((acmod & 1) && acmod != 1) bits.Skip(2);  // cmixlev
  if (acmod & 4) bits.Skip(2);                  // surmixlev
  if (acmod == 2) bits.Skip(2);                 // dsurmod
  uint32_t lfe = bits.Bit();
  if (bits.overrun()) return false;
  uint32_t kbps = kAc3BitRates[frmsizecod >> 1];
  size_t words;
  switch (fscod) {
    case 0: words = kbps * 2; break;
    case 1: words = kbps * 320 / 147 + (frmsizecod & 1); break;
    default: words = kbps * 3; break;
  }
  f->sampleRate = kSampleRates[fscod];
  f->channels = kAcmodChannels[acmod] + static_cast<int>(lfe);
  f->bitRate = static_cast<int32_t>(kbps * 1000);
  f->bytes = words * 2;
  return true;
}

bool ReadEac3(const uint8_t* p, size_t left, Frame* f) {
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
  // Only an independent stream's first substream describes the programme.
  if (streamType == 1 || substream != 0) return false;
  f->sampleRate = sampleRate;
  f->channels = kAcmodChannels[acmod] + static_cast<int>(lfe);
  f->bytes = (static_cast<size_t>(frmsiz) + 1) * 2;
  f->bitRate = static_cast<int32_t>(static_cast<uint64_t>(f->bytes) * 8 * sampleRate / (256u * blocks));
  return true;
}

bool ReadFrame(const uint8_t* p, size_t left, Frame* f) {
  if (left < 8 || p[0] != 0x0B || p[1] != 0x77) return false;
  uint32_t bsid = p[5] >> 3;
  return bsid <= 8 ? ReadAc3(p, left, f) : ReadEac3(p, left, f);
}

}  // namespace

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
    if (next + 2 > size) {
      if (!alone) return {Scan::NeedMore, pos};
    } else if (data[next] != 0x0B || data[next + 1] != 0x77) {
      continue;
    }
    out->sampleRate = f.sampleRate;
    out->channels = f.channels;
    out->bitsPerSample = 16;
    out->bitRate = f.bitRate;
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 7 ? size - 7 : 0};
}

}  // namespace torvan
