// SPDX-License-Identifier: LGPL-2.1-or-later
// Dolby TrueHD: the major sync of an access unit (format sync F8726FBA).
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

// Channels of each bit of a channel assignment, least significant first:
// L/R, C, LFE, Ls/Rs, Tfl/Tfr, Lsc/Rsc, Lrs/Rrs, Cs, Ts, Lsd/Rsd, Lw/Rw, Tfc, LFE2.
const int kAssignmentChannels[13] = {2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1};

int AssignmentChannels(uint32_t assignment, int bitsUsed) {
  int n = 0;
  for (int i = 0; i < bitsUsed; ++i) {
    if (assignment & (1u << i)) n += kAssignmentChannels[i];
  }
  return n;
}

int32_t Rate(uint32_t code) {
  switch (code) {
    case 0: return 48000;
    case 1: return 96000;
    case 2: return 192000;
    case 8: return 44100;
    case 9: return 88200;
    case 10: return 176400;
    default: return 0;
  }
}

constexpr size_t kMajorSyncBytes = 16;  // format sync to the peak data rate
constexpr int kUnitsMeasured = 48;      // 40 ms of access units

// Bytes of the access units from start on, as far as the span holds whole
// ones (at most kUnitsMeasured); units receives their count. Blu-ray puts
// the AC-3 frames of the stream's core between them: those are passed over.
uint64_t UnitBytes(const uint8_t* data, size_t size, size_t start, int* units) {
  uint64_t bytes = 0;
  size_t at = start;
  int n = 0;
  while (n < kUnitsMeasured && at + 2 <= size) {
    if (data[at] == 0x0B && data[at + 1] == 0x77) {
      const size_t core = Ac3FrameBytes(data + at, size - at);
      if (core == 0 || at + core > size) break;
      at += core;
      continue;
    }
    const size_t length = ((static_cast<size_t>(data[at] & 0x0F) << 8) | data[at + 1]) * 2;
    if (length < 4 || at + length > size) break;
    bytes += length;
    at += length;
    ++n;
  }
  *units = n;
  return bytes;
}

}  // namespace

ScanResult ScanTrueHd(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 4 <= size; ++pos) {
    if (data[pos] != 0xF8 || data[pos + 1] != 0x72 || data[pos + 2] != 0x6F || data[pos + 3] != 0xBA) continue;
    if (pos + kMajorSyncBytes > size) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    BitReader bits(data + pos + 4, kMajorSyncBytes - 4);
    int32_t rate = Rate(bits.Bits(4));
    bits.Skip(1 + 1 + 2 + 2 + 2);  // multichannel types, reserved, 2ch and 6ch modifiers
    uint32_t assignment6 = bits.Bits(5);
    bits.Skip(2);
    uint32_t assignment8 = bits.Bits(13);
    uint32_t signature = bits.Bits(16);
    bits.Skip(16 + 16 + 1);  // flags, reserved, variable_rate
    uint32_t peakRate = bits.Bits(15);
    if (rate == 0 || signature != 0xB752) continue;
    int channels = assignment8 != 0 ? AssignmentChannels(assignment8, 13) : AssignmentChannels(assignment6, 5);
    // The rate is measured over the access units from this one on (an
    // access unit is 1/1200 s at the 48 kHz family's rates, 1/1102.5 s at
    // 44.1 kHz's); without enough of them, the declared peak rate stands.
    int units = 0;
    const uint64_t bytes = pos >= 4 ? UnitBytes(data, size, pos - 4, &units) : 0;
    if (pos >= 4 && units < kUnitsMeasured && !alone) return {Scan::NeedMore, pos - 4};
    const uint64_t unitsPerSecond100 = rate % 44100 == 0 ? 110250 : 120000;  // per 100 s
    out->sampleRate = rate;
    out->channels = channels != 0 ? channels : 2;
    out->bitsPerSample = 24;
    out->bitRate = units == kUnitsMeasured
                       ? static_cast<int32_t>(bytes * 8 * unitsPerSecond100 / (100u * kUnitsMeasured))
                       : static_cast<int32_t>((static_cast<uint64_t>(peakRate) * rate) >> 4);
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 3 ? size - 3 : 0};
}

}  // namespace torvan
