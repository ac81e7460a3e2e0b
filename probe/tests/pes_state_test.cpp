// SPDX-License-Identifier: LGPL-2.1-or-later
// The PES scan's shortcut for packets of described PIDs must leave the
// shared parser state as the parser itself would: whatever packet follows,
// the parser then finds the same time stamps, bounds and header.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "probe/pes_state.h"

namespace ormex {
namespace {

using Packet = std::vector<uint8_t>;

// A packet with or without a payload unit start, an adaptation field of
// random size, and a PES header that may be broken, cut by the end of the
// packet, or of a stream id the parser does not gather.
Packet RandomPacket(std::mt19937& rng, int stride) {
  Packet p(size_t(stride) + 8);
  for (uint8_t& b : p) b = uint8_t(rng());
  p[0] = kSyncByte;
  p[1] = uint8_t((rng() % 3 ? 0x40 : 0) | (p[1] & 0x1F));
  p[3] = uint8_t(0x10 | (rng() % 3 == 0 ? 0x20 : 0));
  int start = 4;
  if (p[3] & 0x20) {
    p[4] = uint8_t(rng() % 4 == 0 ? rng() % 200 : rng() % 12);
    start += p[4] + 1;
  }
  if (start + 9 > stride || rng() % 5 == 0) return p;  // no room, or junk payload
  static const uint8_t kIds[] = {0xE0, 0xC0, 0xBD, 0xFD, 0xBE, 0xBF, 0xEF, 0xDF};
  uint8_t* h = &p[size_t(start)];
  h[0] = 0;
  h[1] = 0;
  h[2] = uint8_t(rng() % 8 ? 1 : 2);
  h[3] = kIds[rng() % 8];
  h[4] = uint8_t(rng() % 2 ? 0 : rng() % 3);
  h[5] = uint8_t(rng());
  h[6] = 0x80;
  h[7] = uint8_t(rng() % 3 == 0 ? 0x80 : rng() % 2 ? 0xC0 : 0x00);
  h[8] = uint8_t(rng() % 4 == 0 ? rng() % 250 : 5 + rng() % 11);
  return p;
}

// The parser as the PES scan runs it for a packet (ParseView on the
// packet's view): outputs preset, no parse for a continuation of a PES
// whose header is whole.
struct Outputs {
  uint32_t pts = kNoTimestamp, dts = kNoTimestamp;
  int32_t offset = 0, length = 0;
  bool operator==(const Outputs& o) const {
    return pts == o.pts && dts == o.dts && offset == o.offset && length == o.length;
  }
};

Outputs Parse(PesHeaderState* s, const Packet& p, int stride) {
  Outputs o;
  const int adaptation = AdaptationFieldSize(p.data());
  if (adaptation >= stride) return o;
  if (!PayloadUnitStart(p.data()) && s->state == PesPayload) return o;
  ParsePesHeader(s, p.data() + 4 + adaptation, stride - 4 - adaptation, p[1] & 0x40, &o.pts, &o.dts, &o.offset,
                 &o.length);
  return o;
}

TEST(AdvancePesState, LeavesWhatTheParserLeaves) {
  std::mt19937 rng(7);
  int payloadStarts = 0, gathering = 0;
  for (int stride : {188, 192, 204}) {
    for (int run = 0; run < 400; ++run) {
      PesHeaderState parsed = FreshPesState();
      PesHeaderState advanced = FreshPesState();
      for (int n = 0; n < 40; ++n) {
        const Packet p = RandomPacket(rng, stride);
        const int adaptation = AdaptationFieldSize(p.data());
        // The scan's own tests before it parses or advances.
        if (adaptation >= stride) continue;
        if (!PayloadUnitStart(p.data()) && (advanced.state == PesPayload || advanced.state == PesIdle)) {
          Parse(&parsed, p, stride);
        } else {
          Parse(&parsed, p, stride);
          AdvancePesState(&advanced, p.data(), adaptation, stride);
        }
        ASSERT_EQ(parsed.state, advanced.state) << stride << " " << run << " " << n;
        ASSERT_EQ(parsed.collected, advanced.collected) << stride << " " << run << " " << n;
        if (parsed.state == PesPayload) {
          ASSERT_EQ(parsed.packetLength, advanced.packetLength);
          ++payloadStarts;
        }
        if (parsed.state == PesOptionalHeader) {
          ASSERT_EQ(parsed.headerLength, advanced.headerLength);
          ASSERT_EQ(0, std::memcmp(parsed.header, advanced.header, size_t(parsed.collected)));
          ++gathering;
        }
        if (parsed.state == PesFixedHeader) {
          ASSERT_EQ(0, std::memcmp(parsed.header, advanced.header, size_t(parsed.collected)));
        }
        // Whatever packet comes next, the parser finds the same in either.
        const Packet next = RandomPacket(rng, stride);
        PesHeaderState a = parsed, b = advanced;
        const Outputs oa = Parse(&a, next, stride), ob = Parse(&b, next, stride);
        ASSERT_TRUE(oa == ob) << stride << " " << run << " " << n;
        if (oa.pts != kNoTimestamp) {
          ASSERT_EQ(0, std::memcmp(a.header, b.header, size_t(a.headerLength)));
        }
      }
    }
  }
  EXPECT_GT(payloadStarts, 1000);
  EXPECT_GT(gathering, 100);
}

}  // namespace
}  // namespace ormex
