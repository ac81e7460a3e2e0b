// DTS core frames (16-bit big-endian sync 7FFE8001).
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

const int32_t kSampleRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050,
                                  44100, 0, 0, 12000, 24000, 48000, 0, 0};
const int32_t kBitRates[29] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                               256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                               960000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                               1536000, 1920000, 2048000, 3072000, 3840000};
const int kAmodeChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
const int kPcmBits[8] = {16, 16, 20, 20, 0, 24, 24, 0};

constexpr size_t kHeaderBytes = 15;

}  // namespace

ScanResult ScanDts(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 4 <= size; ++pos) {
    if (data[pos] != 0x7F || data[pos + 1] != 0xFE || data[pos + 2] != 0x80 || data[pos + 3] != 0x01) continue;
    if (pos + kHeaderBytes > size) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    BitReader bits(data + pos + 4, size - pos - 4);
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
    if (bits.overrun() || blocks < 6 || frameBytes < 96 || amode > 15 || kSampleRates[sfreq] == 0 || lff == 3 ||
        kPcmBits[pcmr] == 0) {
      continue;
    }
    size_t next = pos + frameBytes;
    if (next + 4 <= size &&
        (data[next] != 0x7F || data[next + 1] != 0xFE || data[next + 2] != 0x80 || data[next + 3] != 0x01)) {
      continue;
    }
    if (next + 4 > size && !alone) return {Scan::NeedMore, pos};
    out->sampleRate = kSampleRates[sfreq];
    out->channels = kAmodeChannels[amode] + (lff != 0 ? 1 : 0);
    out->bitsPerSample = kPcmBits[pcmr];
    if (rate < 29) {
      out->bitRate = kBitRates[rate];
    } else {  // open, variable or lossless: measure the frame
      out->bitRate = static_cast<int32_t>(static_cast<uint64_t>(frameBytes) * 8 * out->sampleRate / (blocks * 32));
    }
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 14 ? size - 14 : 0};
}

}  // namespace torvan
