// SPDX-License-Identifier: LGPL-2.1-or-later
// The PES header parser on packets made with the test writer: where the
// elementary-stream bytes start, time stamps in 100 ns, split headers.
#include "ts/pes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/ts_writer.h"
#include "ts/packet.h"

namespace ormex {
namespace {

using test::Bytes;
using test::MakePes;
using test::PesFields;
using test::TsWriter;

constexpr uint16_t kPid = 0x101;

// The writer's units as the demuxer sees them: each starts at its sync byte
// and runs for one stride (at 192 the next unit's prefix ends it).
std::vector<Bytes> Units(const TsWriter& w) {
  const Bytes& b = w.bytes();
  const size_t stride = size_t(w.unitSize());
  const size_t first = stride == 192 ? 4 : 0;
  std::vector<Bytes> units;
  for (size_t at = first; at + 188 <= b.size(); at += stride) {
    Bytes u(b.begin() + at, b.begin() + std::min(b.size(), at + stride));
    u.resize(stride, 0x00);
    units.push_back(u);
  }
  return units;
}

PacketRecord Record(Bytes& unit, int32_t mediaType) {
  PacketRecord r{};
  r.mediaType = mediaType;
  r.buffer = unit.data();
  r.dataStart = r.dataLength = r.dataEnd = -7;  // visible when untouched
  return r;
}

PesFields Video(uint64_t pts) {
  PesFields f;
  f.streamId = 0xE0;
  f.pts = pts;
  return f;
}

TEST(ParsePacketPes, UnboundedVideoPesAtStrides188And192) {
  struct Case {
    int stride;
    int dataLength;
  } cases[] = {{188, 170}, {192, 174}, {204, 186}};
  for (const Case& c : cases) {
    TsWriter w(c.stride);
    w.Pes(kPid, Video(90000), Bytes(170, 0xAB));  // exactly fills one packet
    w.Null();
    std::vector<Bytes> units = Units(w);
    PacketRecord r = Record(units[0], ORMEX_MEDIA_VIDEO);
    PesHeaderState state = FreshPesState();
    ParsePacketPes(&r, AdaptationFieldSize(units[0].data()), &state, c.stride);
    EXPECT_EQ(r.dataStart, 18) << c.stride;
    EXPECT_EQ(r.dataLength, c.dataLength) << c.stride;
    EXPECT_EQ(r.dataEnd, 188) << c.stride;
    EXPECT_EQ(r.pts, 10000000) << c.stride;
    EXPECT_EQ(r.dts, r.pts) << c.stride;
    EXPECT_EQ(state.state, PesPayload);
  }
}

TEST(ParsePacketPes, BoundedAudioPesStopsAtItsLength) {
  PesFields f;
  f.streamId = 0xC0;
  f.pts = 1234;
  f.bounded = true;
  Bytes pes = MakePes(f, Bytes(92, 0x11));
  ASSERT_EQ((pes[4] << 8) | pes[5], 100);
  pes.resize(184, 0xAA);  // the packet's payload runs on past the PES
  TsWriter w;
  w.Packet(kPid, true, pes);
  std::vector<Bytes> units = Units(w);
  ASSERT_EQ(AdaptationFieldSize(units[0].data()), 0);
  PacketRecord r = Record(units[0], ORMEX_MEDIA_AUDIO);
  PesHeaderState state = FreshPesState();
  ParsePacketPes(&r, 0, &state, 188);
  EXPECT_EQ(r.dataStart, 18);
  EXPECT_EQ(r.dataLength, 92);
  EXPECT_EQ(r.dataEnd, 110);
}

TEST(ParsePacketPes, HeaderSplitAfterFiveBytes) {
  Bytes pes = MakePes(Video(450000), Bytes(100, 0x22));
  TsWriter w;
  w.Packet(kPid, true, Bytes(pes.begin(), pes.begin() + 5), 184 - 5 - 1);
  w.Packet(kPid, false, Bytes(pes.begin() + 5, pes.end()));
  std::vector<Bytes> units = Units(w);
  PesHeaderState state = FreshPesState();

  const int af0 = AdaptationFieldSize(units[0].data());
  ASSERT_EQ(188 - 4 - af0, 5);
  PacketRecord first = Record(units[0], ORMEX_MEDIA_VIDEO);
  ParsePacketPes(&first, af0, &state, 188);
  EXPECT_EQ(first.pts, -1);
  EXPECT_EQ(first.dts, -1);
  EXPECT_EQ(first.dataStart, 4 + af0);
  EXPECT_EQ(first.dataLength, 0);
  EXPECT_EQ(state.state, PesFixedHeader);
  EXPECT_EQ(state.collected, 5);

  const int af1 = AdaptationFieldSize(units[1].data());
  PacketRecord second = Record(units[1], ORMEX_MEDIA_VIDEO);
  ParsePacketPes(&second, af1, &state, 188);
  EXPECT_EQ(second.pts, 50000000);
  EXPECT_EQ(second.dts, 50000000);
  EXPECT_EQ(second.dataStart, 4 + af1 + 9);  // the 14-byte header's last 9 bytes
  EXPECT_EQ(second.dataLength, 100);
  EXPECT_EQ(second.dataEnd, 188);
}

TEST(ParsePacketPes, NewPesAbandonsAnUnfinishedHeader) {
  Bytes pes = MakePes(Video(900), Bytes(200, 0x33));
  TsWriter w;
  w.Packet(kPid, true, Bytes(pes.begin(), pes.begin() + 5), 184 - 5 - 1);
  w.Pes(kPid, Video(1800), Bytes(170, 0x44));
  std::vector<Bytes> units = Units(w);
  PesHeaderState state = FreshPesState();
  PacketRecord first = Record(units[0], ORMEX_MEDIA_VIDEO);
  ParsePacketPes(&first, AdaptationFieldSize(units[0].data()), &state, 188);
  PacketRecord second = Record(units[1], ORMEX_MEDIA_VIDEO);
  ParsePacketPes(&second, 0, &state, 188);
  EXPECT_EQ(second.pts, TicksTo100ns(1800));
  EXPECT_EQ(second.dataStart, 18);
}

TEST(ParsePacketPes, ContinuationWithoutStateHasNoTimestamps) {
  TsWriter w;
  w.Pes(kPid, Video(90000), Bytes(400, 0x55));
  std::vector<Bytes> units = Units(w);
  ASSERT_GE(units.size(), 3u);
  Bytes& last = units[2];
  const int af = AdaptationFieldSize(last.data());
  ASSERT_GT(af, 0);
  PacketRecord r = Record(last, ORMEX_MEDIA_VIDEO);
  ParsePacketPes(&r, af, nullptr, 188);
  EXPECT_EQ(r.pts, -1);
  EXPECT_EQ(r.dts, -1);
  EXPECT_EQ(r.dataStart, 4 + af);
  EXPECT_EQ(r.dataLength, 0);
  EXPECT_EQ(r.dataEnd, 4 + af);

  // The start packet still yields its stamps without a state.
  PacketRecord start = Record(units[0], ORMEX_MEDIA_VIDEO);
  ParsePacketPes(&start, 0, nullptr, 188);
  EXPECT_EQ(start.pts, 10000000);
  EXPECT_EQ(start.dataStart, 18);
}

TEST(ParsePacketPes, OtherMediaTypesKeepTheirDataFields) {
  struct Case {
    int32_t mediaType;
    int stride;
    int32_t dataEnd;
  } cases[] = {{0, 188, -7}, {1, 188, -7}, {0, 192, 188}, {0, 204, 188}};
  for (const Case& c : cases) {
    TsWriter w(c.stride);
    w.Pes(kPid, Video(90000), Bytes(170, 0x66));
    w.Null();
    std::vector<Bytes> units = Units(w);
    PacketRecord r = Record(units[0], c.mediaType);
    r.pts = r.dts = 42;
    ParsePacketPes(&r, 0, nullptr, c.stride);
    EXPECT_EQ(r.pts, -1);
    EXPECT_EQ(r.dts, -1);
    EXPECT_EQ(r.dataStart, -7);
    EXPECT_EQ(r.dataLength, -7);
    EXPECT_EQ(r.dataEnd, c.dataEnd) << c.mediaType << " at " << c.stride;
  }
}

TEST(ParsePacketPes, AdaptationFieldFillingThePacketWritesNothing) {
  uint8_t p[188] = {0x47, 0x41, 0x01, 0x30, 200};
  PacketRecord r{};
  r.mediaType = ORMEX_MEDIA_VIDEO;
  r.buffer = p;
  r.pts = 42;
  ParsePacketPes(&r, AdaptationFieldSize(p), nullptr, 188);
  EXPECT_EQ(r.pts, 42);
  EXPECT_EQ(r.dataEnd, 0);
  ParsePacketPes(nullptr, 0, nullptr, 188);  // harmless
}

// The PES start bytes handed straight to the parser, as the probe does.
struct Parsed {
  uint32_t pts = kNoTimestamp;
  uint32_t dts = kNoTimestamp;
  int32_t offset = 0;
  int32_t length = 0;
  int32_t state = -1;
};

Parsed ParseStart(const Bytes& payload) {
  Parsed out;
  PesHeaderState state = FreshPesState();
  ParsePesHeader(&state, payload.data(), int(payload.size()), 1, &out.pts, &out.dts, &out.offset, &out.length);
  out.state = state.state;
  return out;
}

TEST(ParsePesHeader, StreamIdsParsedAndIgnored) {
  struct Case {
    uint8_t streamId;
    bool parsed;
  } cases[] = {{0xBE, false}, {0xBF, false}, {0xF0, false}, {0xBC, false}, {0xBD, true},
               {0xFD, true},  {0xC0, true},  {0xDF, true},  {0xE0, true},  {0xEF, true}};
  for (const Case& c : cases) {
    PesFields f;
    f.streamId = c.streamId;
    f.pts = 900;
    Parsed out = ParseStart(MakePes(f, Bytes(50, 0x77)));
    if (c.parsed) {
      EXPECT_EQ(out.pts, 900u) << std::hex << int(c.streamId);
      EXPECT_EQ(out.offset, 14);
      EXPECT_EQ(out.length, 50);
      EXPECT_EQ(out.state, PesPayload);
    } else {
      EXPECT_EQ(out.pts, kNoTimestamp) << std::hex << int(c.streamId);
      EXPECT_EQ(out.dts, kNoTimestamp);
      EXPECT_EQ(out.offset, 0);
      EXPECT_EQ(out.length, 0);
      EXPECT_EQ(out.state, PesIdle);
    }
  }
  // A payload that is not a PES start at all.
  Parsed junk = ParseStart(Bytes(60, 0x00));
  EXPECT_EQ(junk.state, PesIdle);
  EXPECT_EQ(junk.pts, kNoTimestamp);
}

TEST(ParsePesHeader, DtsFurtherThan540000TicksIsReplacedByPts) {
  struct Case {
    uint64_t pts, dts;
    uint32_t expectedDts;
  } cases[] = {
      {900000, 359999, 900000},  // 540001 earlier
      {900000, 360000, 360000},  // exactly 540000
      {359999, 900000, 359999},
      {360000, 900000, 900000},
      {(1ull << 32) + 10, 0xFFFFFFF0ull, 10},  // no allowance for the wrap
  };
  for (const Case& c : cases) {
    PesFields f = Video(c.pts);
    f.dts = c.dts;
    Parsed out = ParseStart(MakePes(f, Bytes(20, 0x01)));
    EXPECT_EQ(out.pts, uint32_t(c.pts));
    EXPECT_EQ(out.dts, c.expectedDts) << c.pts << " " << c.dts;
    EXPECT_EQ(out.offset, 19);
  }
}

TEST(ParsePesHeader, NoTimestampsFlaggedOrRoom) {
  // Flags 0x00 deliver nothing; a PTS flag with PES_header_data_length 0 has
  // no PTS bytes in the header and delivers nothing either.
  PesFields none;
  Parsed out = ParseStart(MakePes(none, Bytes(20, 0x01)));
  EXPECT_EQ(out.pts, kNoTimestamp);
  EXPECT_EQ(out.offset, 9);
  EXPECT_EQ(out.length, 20);

  Bytes pes = MakePes(none, Bytes(20, 0x01));
  pes[7] = 0x80;
  out = ParseStart(pes);
  EXPECT_EQ(out.pts, kNoTimestamp);
  EXPECT_EQ(out.dts, kNoTimestamp);
  EXPECT_EQ(out.offset, 9);
}

TEST(ParsePesHeader, PesLengthLimitsLaterPacketsToThePayloadSize) {
  // collected stays at the header size, so a continuation is limited to the
  // whole PES payload, not to what is left of it.
  PesFields f = Video(1);
  f.bounded = true;
  Bytes pes = MakePes(f, Bytes(300, 0x09));  // PES_packet_length 308
  PesHeaderState state = FreshPesState();
  Parsed first;
  ParsePesHeader(&state, pes.data(), 184, 1, &first.pts, &first.dts, &first.offset, &first.length);
  EXPECT_EQ(first.length, 170);
  Bytes more(184, 0x09);
  Parsed next;
  ParsePesHeader(&state, more.data(), 184, 0, &next.pts, &next.dts, &next.offset, &next.length);
  EXPECT_EQ(next.pts, kNoTimestamp);
  EXPECT_EQ(next.offset, 0);
  EXPECT_EQ(next.length, 184);
}

TEST(TicksTo100ns, Rounding) {
  struct Case {
    uint32_t ticks;
    int64_t expected;
  } cases[] = {{0, 0}, {1, 111}, {5, 556}, {9, 1000}, {90000, 10000000}, {0xFFFFFFFFu, 477218588333ll}};
  for (const Case& c : cases) EXPECT_EQ(TicksTo100ns(c.ticks), c.expected) << c.ticks;
}

TEST(TicksTo100ns, EqualsTheTruncatedFormulaEverywhere) {
  auto formula = [](uint32_t t) { return static_cast<int64_t>(t / 90000.0 * 10000000.0 + 0.5); };
  for (uint32_t t = 0; t < 400000; ++t) ASSERT_EQ(TicksTo100ns(t), formula(t)) << t;
  for (uint32_t t = 0xFFFFFFFFu - 400000; t != 0; ++t) ASSERT_EQ(TicksTo100ns(t), formula(t)) << t;
  std::mt19937 rng(5);
  for (int i = 0; i < 2000000; ++i) {
    const uint32_t t = uint32_t(rng());
    ASSERT_EQ(TicksTo100ns(t), formula(t)) << t;
  }
}

TEST(ParsePacketPes, ThirtyThreeBitPtsKeepsItsLow32Bits) {
  TsWriter w;
  w.Pes(kPid, Video((1ull << 32) + 90000), Bytes(170, 0x01));
  std::vector<Bytes> units = Units(w);
  PacketRecord r = Record(units[0], ORMEX_MEDIA_VIDEO);
  ParsePacketPes(&r, 0, nullptr, 188);
  EXPECT_EQ(r.pts, 10000000);
  EXPECT_EQ(r.dts, 10000000);
}

// At stride 192 a PES header that ends past byte 188 (a long adaptation field
// pushes it there) never gives a range that runs backwards.
TEST(ParsePacketPes, HeaderPastTheTransportPacketLeavesAnEmptyRange) {
  TsWriter w(192);
  PesFields f = Video(90000);
  f.extraHeaderBytes = 20;  // a 34-byte PES header
  w.Packet(kPid, true, MakePes(f, Bytes(8, 0xAB)), 150);
  std::vector<Bytes> units = Units(w);
  PacketRecord r = Record(units[0], ORMEX_MEDIA_VIDEO);
  PesHeaderState state = FreshPesState();
  ParsePacketPes(&r, AdaptationFieldSize(units[0].data()), &state, 192);
  EXPECT_EQ(r.dataEnd, 188);
  EXPECT_LE(r.dataStart, r.dataEnd);
}

// A record's data fields past byte 188 (left there by the host) stay as they
// were for a packet the parser does not run for; only dataEnd is the packet's.
TEST(ParsePacketPes, OtherMediaTypesKeepAHostDataStartPast188) {
  for (int stride : {192, 204}) {
    TsWriter w(stride);
    w.Null();
    std::vector<Bytes> units = Units(w);
    PacketRecord r = Record(units[0], ORMEX_MEDIA_NONE);
    r.dataStart = 200;
    r.dataEnd = stride;  // the count read
    ParsePacketPes(&r, 0, nullptr, stride);
    EXPECT_EQ(r.dataStart, 200) << stride;
    EXPECT_EQ(r.dataEnd, 188) << stride;
  }
}

}  // namespace
}  // namespace ormex
