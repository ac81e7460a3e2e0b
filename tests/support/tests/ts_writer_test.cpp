// SPDX-License-Identifier: LGPL-2.1-or-later
// The writer's output checked byte by byte and through libdvbpsi, so the
// probe and demuxer tests can trust the streams they build.
#include <sys/types.h>
#include <stdbool.h>
#include <stdint.h>
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ts_writer.h"

namespace ormex::test {
namespace {

// One transport packet's header fields and payload as read back.
struct Parsed {
  uint16_t pid;
  bool pusi;
  bool hasAdaptation;
  bool hasPayload;
  uint8_t cc;
  int adaptationLength;  // -1 without an adaptation field
  Bytes adaptation;      // the bytes after adaptation_field_length
  Bytes payload;
};

// Reads exactly one packet, so p must point at 188 readable bytes. The sync byte is not looked at
// here; Packets checks it.
Parsed Parse(const uint8_t* p) {
  Parsed r{};
  // The PID has 13 bits: the low five of byte 1 on top, then byte 2.
  r.pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
  r.pusi = p[1] & 0x40;
  r.hasAdaptation = p[3] & 0x20;
  r.hasPayload = p[3] & 0x10;
  r.cc = p[3] & 0x0F;
  r.adaptationLength = -1;
  size_t at = 4;
  if (r.hasAdaptation) {
    r.adaptationLength = p[4];
    // The length byte can claim up to 255 bytes, so the end is held at the packet's end. A claimed
    // 200 gives min(188, 205) = 188: adaptationLength stays 200, the field holds the 183 bytes
    // present, and no payload is left.
    const size_t end = std::min<size_t>(188, 5 + p[4]);
    r.adaptation.assign(p + 5, p + end);
    at = end;
  }
  if (r.hasPayload) r.payload.assign(p + at, p + 188);
  return r;
}

// The 188-byte packets of a writer's output, skipping the unit's extra bytes.
std::vector<Parsed> Packets(const TsWriter& w) {
  // Only the 192-byte unit puts its extra bytes in front of the packet; those of the 204-byte unit
  // follow it.
  const size_t offset = w.unitSize() == 192 ? 4 : 0;
  std::vector<Parsed> out;
  // Steps by whole units from the first byte, so it suits only output without junk between units.
  // An incomplete unit at the end is ignored.
  for (size_t at = 0; at + w.unitSize() <= w.bytes().size(); at += w.unitSize()) {
    EXPECT_EQ(w.bytes()[at + offset], 0x47) << "at " << at;
    out.push_back(Parse(w.bytes().data() + at + offset));
  }
  return out;
}

// Joins payloads in stream order without looking at PIDs or counters, so the result means
// something only for packets of one PID.
Bytes Join(const std::vector<Parsed>& packets) {
  Bytes all;
  for (const Parsed& p : packets) all.insert(all.end(), p.payload.begin(), p.payload.end());
  return all;
}

// --- CRC_32 and PSI sections -------------------------------------------------

TEST(Crc32Mpeg, KnownPatSectionAndResidueOfWholeSection) {
  // The PAT many encoders write for one program (number 1, PMT PID 0x1000).
  const Bytes known = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                       0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
  // The last four bytes are the stored CRC, high byte first, so they must equal the CRC of the 12
  // bytes before them.
  EXPECT_EQ(Crc32Mpeg(known.data(), known.size() - 4), 0x2AB104B2u);
  // Running the CRC over data followed by its own CRC leaves zero, because no final inversion is
  // applied. Decoders can check a section this way.
  EXPECT_EQ(Crc32Mpeg(known.data(), known.size()), 0u);
  EXPECT_EQ(MakePatSection({{1, 0x1000}}), known);
  // With no input the initial register value comes back unchanged, and the null pointer is never
  // read.
  EXPECT_EQ(Crc32Mpeg(nullptr, 0), 0xFFFFFFFFu);

  const Bytes pmt = MakePmtSection(7, 0x101, {{0x1B, 0x101, {0x0A, 0x04, 'e', 'n', 'g', 0x00}}}, {0x05, 0x00}, 3);
  EXPECT_EQ(Crc32Mpeg(pmt.data(), pmt.size()), 0u);
}

// Section bytes laid out field by field for a PMT with every part present.
TEST(Sections, PmtHeaderFieldsAndLoops) {
  // Version 31 and PID 0x1FFE fill nearly all the bits of their fields, so a wrong mask or shift
  // would spill into the reserved bits beside them. The second stream has no descriptors, to show
  // that an empty loop still gets its length field.
  const Bytes s = MakePmtSection(0x1234, 0x0101, {{0x1B, 0x0101, {0x52, 0x01, 0x07}}, {0x0F, 0x1FFE, {}}},
                                 {0x05, 0x04, 'H', 'D', 'M', 'V'}, 31);
  // section_length counts what follows its own two bytes, CRC included. Here the section is 31 + 4
  // = 35 bytes, so the field holds 32. Taking it from s.size() is sound because the size itself is
  // asserted below.
  const Bytes head = {0x02, 0xB0, uint8_t(s.size() - 3), 0x12, 0x34, 0xC0 | (31 << 1) | 1, 0x00, 0x00,
                      0xE1, 0x01, 0xF0, 0x06, 0x05, 0x04, 'H', 'D', 'M', 'V',
                      0x1B, 0xE1, 0x01, 0xF0, 0x03, 0x52, 0x01, 0x07,
                      0x0F, 0xFF, 0xFE, 0xF0, 0x00};
  ASSERT_EQ(s.size(), head.size() + 4);
  EXPECT_EQ(Bytes(s.begin(), s.end() - 4), head);
}

// Collects the tables that libdvbpsi hands to the callbacks and owns them from then on. Freeing
// them in the destructor covers tests that leave early through a failed ASSERT. A copy would free
// the same tables again, so it is passed around by pointer.
struct Decoded {
  std::vector<dvbpsi_pat_t*> pats;
  std::vector<dvbpsi_pmt_t*> pmts;
  ~Decoded() {
    for (auto* p : pats) dvbpsi_pat_delete(p);
    for (auto* p : pmts) dvbpsi_pmt_delete(p);
  }
};

// The data pointer is the one given to the attach call, so that call must pass a Decoded that
// outlives the decoder.
void OnPat(void* data, dvbpsi_pat_t* pat) { static_cast<Decoded*>(data)->pats.push_back(pat); }
void OnPmt(void* data, dvbpsi_pmt_t* pmt) { static_cast<Decoded*>(data)->pmts.push_back(pmt); }

// Feeds every unit's 188-byte packet on `pid` to a libdvbpsi decoder.
void Push(dvbpsi_t* d, const TsWriter& w, uint16_t pid) {
  const size_t offset = w.unitSize() == 192 ? 4 : 0;
  Bytes packet(188);
  for (size_t at = 0; at + w.unitSize() <= w.bytes().size(); at += w.unitSize()) {
    std::copy_n(w.bytes().begin() + at + offset, 188, packet.begin());
    // An attached decoder follows the continuity counter of a single PID, so packets of other PIDs
    // must not reach it.
    if ((((packet[1] & 0x1F) << 8) | packet[2]) == pid) dvbpsi_packet_push(d, packet.data());
  }
}

// The parameter is the unit size. The tables must come back the same whatever bytes surround each
// packet.
class PsiThroughLibdvbpsi : public ::testing::TestWithParam<int> {};

TEST_P(PsiThroughLibdvbpsi, PatGivesBackPrograms) {
  TsWriter w(GetParam());
  // Program numbers 0 and 0xFFFF are the two ends of the 16-bit range, and 0x1FFE is a PID with
  // nearly all 13 bits set.
  w.Pat({{0, 0x10}, {1, 0x100}, {0xFFFF, 0x1FFE}}, 0xBEEF, 9);

  Decoded got;
  dvbpsi_t* d = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  ASSERT_TRUE(dvbpsi_pat_attach(d, OnPat, &got));
  Push(d, w, 0);
  // The decoder is detached before the handle is deleted, as libdvbpsi requires. The tables
  // already delivered belong to got and remain usable.
  dvbpsi_pat_detach(d);
  dvbpsi_delete(d);

  ASSERT_EQ(got.pats.size(), 1u);
  EXPECT_EQ(got.pats[0]->i_ts_id, 0xBEEF);
  EXPECT_EQ(got.pats[0]->i_version, 9);
  EXPECT_TRUE(got.pats[0]->b_current_next);
  std::vector<std::pair<int, int>> programs;
  // Walks the linked list in its own order, so the comparison below also checks that programs keep
  // the order they were given in.
  for (auto* p = got.pats[0]->p_first_program; p; p = p->p_next) programs.push_back({p->i_number, p->i_pid});
  EXPECT_EQ(programs, (std::vector<std::pair<int, int>>{{0, 0x10}, {1, 0x100}, {0xFFFF, 0x1FFE}}));
}

// A PMT long enough to need three packets comes back whole.
TEST_P(PsiThroughLibdvbpsi, LongPmtGivesBackStreamsAndDescriptors) {
  std::vector<EsEntry> streams;
  // Each entry takes 5 fixed bytes and 6 of descriptor, so 36 entries take 396. With 18 bytes
  // before them and 4 of CRC, the section has 418 bytes. The descriptor's last byte is the entry's
  // index, so a lost or swapped entry shows.
  for (int i = 0; i < 36; ++i)
    streams.push_back({uint8_t(i % 2 ? 0x0F : 0x1B), uint16_t(0x200 + i), {0x0A, 0x04, 'e', 'n', 'g', uint8_t(i)}});
  const Bytes programDescriptors = {0x05, 0x04, 'H', 'D', 'M', 'V'};
  TsWriter w(GetParam());
  w.Pmt(0x100, 42, 0x201, streams, programDescriptors, 5);

  const Bytes section = MakePmtSection(42, 0x201, streams, programDescriptors, 5);
  // Guards the premise of the test: more than 368 bytes cannot fit in two payloads. With
  // pointer_field there are 419 bytes, which three payloads of 184 hold.
  ASSERT_GT(section.size(), 2u * 184);
  const auto packets = Packets(w);
  ASSERT_EQ(packets.size(), 3u);
  Bytes expected = {0x00};  // pointer_field
  expected.insert(expected.end(), section.begin(), section.end());
  // Fills the 552 - 419 = 133 bytes after the section with 0xFF.
  expected.resize(3 * 184, 0xFF);
  EXPECT_EQ(Join(packets), expected);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].pusi, i == 0);
    // Sections are padded inside the payload, so even the last packet needs no adaptation field.
    EXPECT_FALSE(packets[i].hasAdaptation);
    EXPECT_EQ(packets[i].cc, i);
  }

  Decoded got;
  dvbpsi_t* d = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  // The program number given here must match the one in the section, or the decoder would not
  // deliver the table.
  ASSERT_TRUE(dvbpsi_pmt_attach(d, 42, OnPmt, &got));
  Push(d, w, 0x100);
  dvbpsi_pmt_detach(d);
  dvbpsi_delete(d);

  ASSERT_EQ(got.pmts.size(), 1u);
  const dvbpsi_pmt_t* pmt = got.pmts[0];
  EXPECT_EQ(pmt->i_program_number, 42);
  EXPECT_EQ(pmt->i_version, 5);
  EXPECT_EQ(pmt->i_pcr_pid, 0x201);
  ASSERT_NE(pmt->p_first_descriptor, nullptr);
  EXPECT_EQ(pmt->p_first_descriptor->i_tag, 0x05);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pmt->p_first_descriptor->p_data), 4), "HDMV");
  EXPECT_EQ(pmt->p_first_descriptor->p_next, nullptr);
  int i = 0;
  for (const dvbpsi_pmt_es_t* es = pmt->p_first_es; es; es = es->p_next, ++i) {
    // Stops before streams[i] runs out of range if the decoder returns too many entries. Too few
    // are caught by the count after the loop.
    ASSERT_LT(i, 36);
    EXPECT_EQ(es->i_type, streams[i].streamType);
    EXPECT_EQ(es->i_pid, streams[i].pid);
    ASSERT_NE(es->p_first_descriptor, nullptr);
    EXPECT_EQ(es->p_first_descriptor->i_tag, 0x0A);
    ASSERT_EQ(es->p_first_descriptor->i_length, 4);
    // The fourth data byte is the index stored when the entry was built.
    EXPECT_EQ(es->p_first_descriptor->p_data[3], i);
  }
  EXPECT_EQ(i, 36);
}

INSTANTIATE_TEST_SUITE_P(UnitSizes, PsiThroughLibdvbpsi, ::testing::Values(188, 192, 204));

// A section whose CRC is spoilt after building is written as given and
// refused by a real decoder.
TEST(Sections, PsiWritesAlteredSectionAsItIs) {
  Bytes s = MakePatSection({{1, 0x100}});
  // Flips one bit of the stored CRC and leaves the rest of the section intact, so only the CRC
  // check can refuse it.
  s.back() ^= 0x01;
  TsWriter w;
  w.Psi(0, s);
  const auto packets = Packets(w);
  ASSERT_EQ(packets.size(), 1u);
  // The section begins one byte into the payload, after pointer_field.
  EXPECT_TRUE(std::equal(s.begin(), s.end(), packets[0].payload.begin() + 1));

  Decoded got;
  dvbpsi_t* d = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  ASSERT_TRUE(dvbpsi_pat_attach(d, OnPat, &got));
  Push(d, w, 0);
  dvbpsi_pat_detach(d);
  dvbpsi_delete(d);
  EXPECT_TRUE(got.pats.empty());
}

// --- Units ---------------------------------------------------------------

TEST(Units, SyncBytesPrefixesAndSuffixes) {
  struct Case {
    int unit;
    // Where 0x47 stands within the unit.
    size_t syncOffset;
  };
  for (const Case c : {Case{188, 0}, Case{192, 4}, Case{204, 0}}) {
    SCOPED_TRACE(c.unit);
    TsWriter w(c.unit);
    for (int i = 0; i < 4; ++i) w.Null();
    // Three bytes are no multiple of any unit size, so the unit after them starts out of step with
    // those before.
    w.Junk({0x01, 0x02, 0x03});
    w.Null();
    ASSERT_EQ(w.bytes().size(), 5u * c.unit + 3);
    // Junk adds to the bytes but not to the packet count.
    EXPECT_EQ(w.packetCount(), 5u);
    uint32_t lastStamp = 0;
    for (size_t i = 0; i < 4; ++i) {
      const uint8_t* unit = w.bytes().data() + i * c.unit;
      EXPECT_EQ(unit[c.syncOffset], 0x47);
      if (c.unit == 192) {
        // The four prefix bytes form one big-endian number: two permission bits on top, then a
        // 30-bit time stamp.
        const uint32_t stamp = (uint32_t(unit[0]) << 24) | (unit[1] << 16) | (unit[2] << 8) | unit[3];
        EXPECT_EQ(stamp >> 30, 0u);  // copy_permission_indicator
        if (i > 0) {
          // The first unit has no predecessor to compare with; from the second on the stamp must
          // strictly rise.
          EXPECT_GT(stamp, lastStamp);
        }
        lastStamp = stamp;
      }
      if (c.unit == 204) {
        EXPECT_EQ(Bytes(unit + 188, unit + 204), Bytes(16, 0x00));
      }
    }
    EXPECT_EQ(Bytes(w.bytes().begin() + 4 * c.unit, w.bytes().begin() + 4 * c.unit + 3), (Bytes{1, 2, 3}));
    // The next unit follows the junk directly, with no realignment. For 192-byte units its sync
    // byte is at 768 + 3 + 4 = 775.
    EXPECT_EQ(w.bytes()[4 * c.unit + 3 + c.syncOffset], 0x47);
  }
}

// --- Packets -------------------------------------------------------------

TEST(Packets, HeaderAndContinuityPerPid) {
  // PID   payload        expected cc
  // 0x100 184 bytes      0
  // 0x200 10 bytes       0
  // 0x100 adaptation     0 (no payload: counter stays)
  // 0x100 1 byte         1
  // 0x200 184 bytes      1
  TsWriter w;
  w.Packet(0x100, true, Bytes(184, 0xAA));
  w.Packet(0x200, false, Bytes(10, 0xBB));
  // Sits between two payload packets of the same PID, to show that it repeats their last counter
  // and does not use up a new one.
  w.AdaptationOnly(0x100);
  w.Packet(0x100, false, Bytes(1, 0xCC));
  w.Packet(0x200, true, Bytes(184, 0xDD));
  const auto p = Packets(w);
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(w.bytes()[1] & 0x80, 0);  // transport_error_indicator
  EXPECT_EQ(w.bytes()[3] & 0xC0, 0);  // not scrambled

  const struct {
    uint16_t pid;
    bool pusi, adaptation, payload;
    uint8_t cc;
    int adaptationLength;
    // Adaptation lengths follow from the 184 bytes after the header. A payload of 10 leaves 174,
    // one of which is the length byte, hence 173; a payload of 1 gives 182. A full payload has no
    // field at all, shown as -1.
    size_t payloadSize;
  } want[] = {{0x100, true, false, true, 0, -1, 184},  {0x200, false, true, true, 0, 173, 10},
              {0x100, false, true, false, 0, 183, 0},  {0x100, false, true, true, 1, 182, 1},
              {0x200, true, false, true, 1, -1, 184}};
  for (size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i].pid, want[i].pid);
    EXPECT_EQ(p[i].pusi, want[i].pusi);
    EXPECT_EQ(p[i].hasAdaptation, want[i].adaptation);
    EXPECT_EQ(p[i].hasPayload, want[i].payload);
    EXPECT_EQ(p[i].cc, want[i].cc);
    EXPECT_EQ(p[i].adaptationLength, want[i].adaptationLength);
    EXPECT_EQ(p[i].payload.size(), want[i].payloadSize);
    // The flags byte exists only when the length is at least 1, so stuffing[0] is valid only under
    // this condition.
    if (p[i].adaptationLength > 0) {
      // one flags byte 0x00, then 0xFF stuffing
      Bytes stuffing(p[i].adaptationLength, 0xFF);
      stuffing[0] = 0x00;
      EXPECT_EQ(p[i].adaptation, stuffing);
    }
  }
  EXPECT_EQ(p[1].payload, Bytes(10, 0xBB));

  // The counter wraps after 15.
  TsWriter many;
  // The counters run 0 to 15 for the first sixteen packets; the one at index 16 is back at 0.
  for (int i = 0; i < 17; ++i) many.Packet(0x30, false, {1});
  EXPECT_EQ(Packets(many)[16].cc, 0);
  EXPECT_EQ(Packets(many)[15].cc, 15);
}

TEST(Packets, ForcedAdaptationLength) {
  struct Case {
    int forced;
    size_t payload;
    int wantLength;
    size_t wantPayload;
  };
  // The length byte itself takes room: forced 10 uses 11 of 184 bytes and leaves 173 for payload.
  // With a payload of 50, 134 bytes are left for the field, so its length rises from 10 to 133.
  const Case cases[] = {
      {0, 183, 0, 183},    // length byte only
      {0, 184, 0, 183},    // payload cut to fit
      {10, 184, 10, 173},  // flags byte and stuffing, payload cut
      {10, 50, 133, 50},   // short payload: stuffing grows the field
      {183, 0, 183, 0},    // adaptation only
      {200, 0, 200, 0},    // a length past the packet is written as asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    TsWriter w;
    Bytes payload(c.payload);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
    w.Packet(0x50, true, payload, c.forced);
    ASSERT_EQ(w.bytes().size(), 188u);
    const Parsed p = Parse(w.bytes().data());
    EXPECT_TRUE(p.hasAdaptation);
    // Depends on the payload asked for: a forced field with an empty payload clears the payload
    // flag.
    EXPECT_EQ(p.hasPayload, c.payload > 0);
    // For the forced 200, Parse reports the length byte as written although the packet ends
    // sooner.
    EXPECT_EQ(p.adaptationLength, c.wantLength);
    EXPECT_EQ(p.payload.size(), c.wantPayload);
    // A payload that is cut loses its tail; what remains is its beginning.
    EXPECT_EQ(p.payload, Bytes(payload.begin(), payload.begin() + c.wantPayload));
  }
}

TEST(Packets, NullAndRaw) {
  TsWriter w;
  w.Null();
  Bytes raw(188, 0x11);
  raw[0] = 0x47;
  // Uses a filler unlike the writer's own 0xFF, so a packet rebuilt by the writer would differ
  // from the one passed in.
  w.RawPacket(raw);
  const Parsed null = Parse(w.bytes().data());
  EXPECT_EQ(null.pid, 0x1FFF);
  EXPECT_FALSE(null.hasAdaptation);
  EXPECT_EQ(null.payload, Bytes(184, 0xFF));
  EXPECT_EQ(Bytes(w.bytes().begin() + 188, w.bytes().end()), raw);
}

// --- PES -----------------------------------------------------------------

uint64_t ReadTimestamp(const uint8_t* b, uint8_t* prefix) {
  *prefix = b[0] >> 4;
  // Undoes PutTimestamp. The 33 bits are spread as 3, 8, 7, 8 and 7 over the five bytes, and the
  // masks and the last shift drop the marker bits that end the first, third and fifth byte.
  return (uint64_t(b[0] & 0x0E) << 29) | (uint64_t(b[1]) << 22) | (uint64_t(b[2] & 0xFE) << 14) |
         (uint64_t(b[3]) << 7) | (b[4] >> 1);
}

TEST(Pes, TimestampBitLayout) {
  // 0x1FFFFFFFF sets all 33 bits. 0x100000000 sets only the top one, which arithmetic in 32 bits
  // would lose.
  for (uint64_t ticks : {uint64_t(0), uint64_t(1), uint64_t(0x1FFFFFFFF), uint64_t(0x123456789), uint64_t(0x100000000),
                         uint64_t(0xAAAAAAAA)}) {
    SCOPED_TRACE(ticks);
    uint8_t b[5];
    PutTimestamp(b, 0x3, ticks);
    EXPECT_EQ(b[0] & 1, 1);  // marker bits
    EXPECT_EQ(b[2] & 1, 1);
    EXPECT_EQ(b[4] & 1, 1);
    uint8_t prefix;
    EXPECT_EQ(ReadTimestamp(b, &prefix), ticks);
    EXPECT_EQ(prefix, 0x3);
  }
  uint8_t b[5];
  PutTimestamp(b, 0x2, 0x1FFFFFFFF);
  // The first byte is prefix 2, the three top bits 111 and a marker 1, so 0x2F.
  EXPECT_EQ(Bytes(b, b + 5), (Bytes{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}));
  PutTimestamp(b, 0x1, 0);
  // With ticks 0 only the prefix and the three marker bits remain.
  EXPECT_EQ(Bytes(b, b + 5), (Bytes{0x11, 0x00, 0x01, 0x00, 0x01}));
}

TEST(Pes, HeaderLayout) {
  const Bytes payload = {0xDE, 0xAD};
  struct Case {
    const char* name;
    PesFields fields;
    Bytes head;  // everything before the payload
  };
  PesFields none;
  PesFields pts;
  pts.pts = 0x1FFFFFFFF;
  pts.bounded = true;
  PesFields both;
  both.streamId = 0xC0;
  // Zero is a valid stamp and must still be written, unlike a stamp that is not set.
  both.pts = 0;
  both.dts = 0;
  both.extraHeaderBytes = 2;
  // A dts without a pts is left out: the flags and the header length are the same as with no
  // stamps.
  PesFields dtsAlone;
  dtsAlone.dts = 5;
  PesFields raw;
  raw.streamId = 0xBF;
  raw.bounded = true;
  raw.optionalHeader = false;
  // In the bounded case the length covers 3 fixed header bytes, 5 of stamp and 2 of payload. In
  // the case with stuffing the header length is 12: two stamps of 5 and two 0xFF bytes. The raw
  // case has only its 2 payload bytes to count.
  const Case cases[] = {
      {"no stamps", none, {0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0}},
      {"pts, bounded", pts, {0, 0, 1, 0xE0, 0, 3 + 5 + 2, 0x80, 0x80, 5, 0x2F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"pts and dts, stuffing",
       both,
       {0, 0, 1, 0xC0, 0, 0, 0x80, 0xC0, 12, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1, 0xFF, 0xFF}},
      {"dts without pts", dtsAlone, {0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0}},
      {"no optional header", raw, {0, 0, 1, 0xBF, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes want = c.head;
    want.insert(want.end(), payload.begin(), payload.end());
    EXPECT_EQ(MakePes(c.fields, payload), want);
  }
  // A bounded length that cannot be written falls back to unbounded.
  PesFields big;
  big.bounded = true;
  // 70000 bytes exceed the 65535 that the 16-bit length can hold, so it stays 0.
  const Bytes huge = MakePes(big, Bytes(70000));
  EXPECT_EQ(huge[4], 0);
  EXPECT_EQ(huge[5], 0);
}

// A PES of several packets: full payloads, PUSI on the first, stuffing in the
// last; at every unit size and for the lengths around a packet boundary.
TEST(Pes, SplitOverPackets) {
  PesFields f;
  f.pts = 900000;
  f.dts = 896400;
  f.bounded = true;
  for (int unit : {188, 192, 204}) {
    // The header takes 19 bytes: 6 fixed, 3 of flags and length, and two stamps of 5. The middle
    // sizes therefore make a PES of 183, 184 and 185 bytes: one short of a packet, exactly one,
    // and one byte in a second.
    for (size_t size : {size_t(1), size_t(184 - 19 - 1), size_t(184 - 19), size_t(184 - 19 + 1), size_t(1000)}) {
      SCOPED_TRACE(testing::Message() << unit << " / " << size);
      Bytes payload(size);
      // The pattern repeats only after 256 bytes, so packets that were swapped or repeated would
      // not match.
      for (size_t i = 0; i < size; ++i) payload[i] = uint8_t(i * 7);
      const Bytes pes = MakePes(f, payload);
      ASSERT_EQ(pes.size(), 19 + size);
      TsWriter w(unit);
      // Takes counter 0, so packet i of the PES carries counter i below. The largest case has 6
      // packets, so the counter does not wrap.
      w.Packet(0x1E0, false, {0x00});  // a previous packet on the PID
      const int n = w.Pes(0x1E0, f, payload);
      // Rounds up: 1019 bytes need 6 packets.
      EXPECT_EQ(n, int((pes.size() + 183) / 184));
      const auto packets = Packets(w);
      ASSERT_EQ(packets.size(), size_t(n) + 1);
      Bytes joined;
      for (int i = 1; i <= n; ++i) {
        const Parsed& p = packets[i];
        EXPECT_EQ(p.pid, 0x1E0);
        EXPECT_EQ(p.pusi, i == 1);
        EXPECT_EQ(p.cc, i);
        if (i < n) {
          EXPECT_FALSE(p.hasAdaptation);
          EXPECT_EQ(p.payload.size(), 184u);
        } else {
          // Between 1 and 184 bytes are left for the last packet. At exactly 184 it is full and
          // must have no adaptation field.
          const size_t rest = pes.size() - 184 * (n - 1);
          EXPECT_EQ(p.hasAdaptation, rest < 184);
          EXPECT_EQ(p.payload.size(), rest);
        }
        joined.insert(joined.end(), p.payload.begin(), p.payload.end());
      }
      EXPECT_EQ(joined, pes);
    }
  }
}

TEST(WritePsi, PatAndPmtForProgramOne) {
  TsWriter w;
  // No pcrPid is passed; the expected PMT below names 0x101, the PID of the first stream.
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
  const auto p = Packets(w);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].pid, 0);
  EXPECT_EQ(p[1].pid, 0x100);
  const Bytes pat = MakePatSection({{1, 0x100}});
  const Bytes pmt = MakePmtSection(1, 0x101, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
  EXPECT_TRUE(std::equal(pat.begin(), pat.end(), p[0].payload.begin() + 1));
  EXPECT_TRUE(std::equal(pmt.begin(), pmt.end(), p[1].payload.begin() + 1));
  // Padding starts right after the section, which itself starts after pointer_field.
  EXPECT_EQ(p[1].payload[1 + pmt.size()], 0xFF);
}

}  // namespace
}  // namespace ormex::test
