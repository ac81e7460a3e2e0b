// SPDX-License-Identifier: LGPL-2.1-or-later
// PES header gathering across transport packets.
#include "ts/pes.h"

#include <cstring>

#include "ts/packet.h"

namespace ormex {

namespace {

constexpr int kFixedHeaderSize = 9;
constexpr uint32_t kMaxDtsDistance = 540000;  // 6 s at 90 kHz

bool IsParsedStreamId(uint8_t id) {
  return (id >= 0xC0 && id <= 0xEF) || id == 0xBD || id == 0xFD;
}

// Low 32 bits of a 33-bit PTS/DTS field; marker bits are not checked.
uint32_t ReadTimestamp(const uint8_t* p) {
  return (uint32_t((p[0] >> 1) & 0x03) << 30) | (uint32_t(p[1]) << 22) | (uint32_t(p[2] >> 1) << 15) |
         (uint32_t(p[3]) << 7) | uint32_t(p[4] >> 1);
}

// A time stamp field that would lie beyond PES_header_data_length is not
// read: its bytes were never gathered.
void DeliverTimestamps(const PesHeaderState& s, uint32_t* pts, uint32_t* dts) {
  const uint8_t flags = s.header[7] & 0xC0;
  if (flags == 0x80) {
    if (s.headerLength < 14) return;
    uint32_t p = ReadTimestamp(s.header + 9);
    if (pts) *pts = p;
    if (dts) *dts = p;
  } else if (flags == 0xC0) {
    if (s.headerLength < 19) return;
    uint32_t p = ReadTimestamp(s.header + 9);
    uint32_t d = ReadTimestamp(s.header + 14);
    uint32_t distance = p > d ? p - d : d - p;
    if (distance > kMaxDtsDistance) d = p;
    if (pts) *pts = p;
    if (dts) *dts = d;
  }
}

}  // namespace

void ParsePesHeader(PesHeaderState* state, const uint8_t* data, int length, int reset, uint32_t* pts,
                    uint32_t* dts, int32_t* payloadOffset, int32_t* payloadLength) {
  PesHeaderState scratch;
  if (state == nullptr) {
    // The header buffer is only read where it was filled in this call.
    scratch.state = PesIdle;
    scratch.collected = 0;
    scratch.packetLength = 0;
    scratch.headerLength = 0;
    state = &scratch;
  }
  PesHeaderState& s = *state;
  if (reset) {
    s.state = PesFixedHeader;
    s.collected = 0;
  }

  int pos = 0;
  while (pos < length) {
    const int remaining = length - pos;
    switch (s.state) {
      case PesFixedHeader: {
        int n = kFixedHeaderSize - s.collected;
        if (n > remaining) n = remaining;
        std::memcpy(s.header + s.collected, data + pos, n);
        s.collected += n;
        pos += n;
        if (s.collected < kFixedHeaderSize) break;
        const uint8_t* h = s.header;
        if (h[0] == 0 && h[1] == 0 && h[2] == 1 && IsParsedStreamId(h[3])) {
          const int pesLength = (h[4] << 8) | h[5];
          s.packetLength = pesLength ? pesLength + 6 : 0;
          s.headerLength = kFixedHeaderSize + h[8];
          s.state = PesOptionalHeader;
        } else {
          s.state = PesIdle;
        }
        break;
      }
      case PesOptionalHeader: {
        int n = s.headerLength - s.collected;
        if (n > remaining) n = remaining;
        std::memcpy(s.header + s.collected, data + pos, n);
        s.collected += n;
        pos += n;
        if (s.collected < s.headerLength) break;
        DeliverTimestamps(s, pts, dts);
        s.state = PesPayload;
        break;
      }
      case PesPayload: {
        int available = remaining;
        if (s.packetLength != 0 && s.packetLength - s.collected < available) available = s.packetLength - s.collected;
        if (available <= 0) return;
        if (payloadOffset) *payloadOffset = pos;
        if (payloadLength) *payloadLength = available;
        return;
      }
      default:
        return;
    }
  }
}

EsBytes ParseHeaderOfView(const PacketView& view, PesHeaderState* state, uint32_t* pts, uint32_t* dts) {
  *pts = kNoTimestamp;
  *dts = kNoTimestamp;
  int32_t offset = 0;
  int32_t length = 0;
  ParsePesHeader(state, view.unit + view.payloadStart, view.unitSize - view.payloadStart, view.unitStart, pts, dts,
                 &offset, &length);
  return EsBytes{view.payloadStart + offset, length};
}

int64_t TicksTo100ns(uint32_t ticks) {
  const double x = ticks / 90000.0 * 10000000.0 + 0.5;
#if defined(__SSE2_MATH__)
  // x lies in [0.5, 2^39): adding 2^52 leaves its integer part in the low
  // mantissa bits (rounded in whatever mode is set, then corrected down),
  // exactly what int64_t(x) keeps.
  constexpr double kTwo52 = 4503599627370496.0;
  const double y = x + kTwo52;
  uint64_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  int64_t whole = int64_t(bits - 0x4330000000000000ull);
  if (y - kTwo52 > x) --whole;
  return whole;
#else
  return int64_t(x);
#endif
}

}  // namespace ormex
