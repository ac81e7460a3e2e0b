// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tests/support/ts_writer.h"

#include <algorithm>
#include <cstring>

namespace ormex::test {

namespace {

// Builds MPEG transport streams in memory. Free functions make PSI sections and PES packets as
// plain bytes; TsWriter cuts these into payloads of at most 184 bytes. Packet adds the header, the
// stuffing and a continuity counter kept per PID, and Emit appends the finished packet with the
// extra bytes of its unit size and counts it. Junk goes straight to the output and is not counted.
// Output follows the order of the calls, and counters and time stamps depend on that order.
constexpr size_t kPacketSize = 188;
constexpr size_t kRoom = 184;  // bytes after the 4-byte header

void PutBe16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// The 12-bit length fields share their byte with reserved bits set to 1.
void PutReservedLength(Bytes& out, uint8_t reservedHigh, size_t length) {
  // Only 12 bits of the length are kept: 0xF0 with length 0x123 gives F1 23.
  out.push_back(uint8_t(reservedHigh | ((length >> 8) & 0x0F)));
  out.push_back(uint8_t(length));
}

// The three bits above the 13-bit PID are reserved and set to 1, so PID 0x1000 becomes F0 00.
void PutReservedPid(Bytes& out, uint16_t pid) {
  out.push_back(uint8_t(0xE0 | ((pid >> 8) & 0x1F)));
  out.push_back(uint8_t(pid));
}

// Long-form section header up to last_section_number; section_length is
// patched by FinishSection.
Bytes StartSection(uint8_t tableId, uint16_t idExtension, uint8_t version) {
  Bytes s;
  s.push_back(tableId);
  s.push_back(0xB0);  // section_syntax_indicator 1, '0', reserved 11
  s.push_back(0x00);
  PutBe16(s, idExtension);
  s.push_back(uint8_t(0xC0 | ((version & 0x1F) << 1) | 0x01));  // current_next 1
  s.push_back(0x00);  // section_number
  s.push_back(0x00);  // last_section_number
  return s;
}

// Must be called once, after the whole body is in place, since it measures the section and then
// closes it. A PAT with one program has 12 bytes here, so the length is 12 - 3 + 4 = 13.
void FinishSection(Bytes& s) {
  size_t length = s.size() - 3 + 4;  // after section_length, CRC included
  s[1] = uint8_t((s[1] & 0xF0) | ((length >> 8) & 0x0F));
  s[2] = uint8_t(length);
  // The CRC covers the length bytes too, so they have to be patched first.
  uint32_t crc = Crc32Mpeg(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(crc >> shift));
}

}  // namespace

// Takes bits from the highest down and applies no final inversion. That is why a section that
// includes its own CRC comes out as 0, and empty input as 0xFFFFFFFF.
uint32_t Crc32Mpeg(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= uint32_t(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Writes exactly five bytes to out. The 33 bits are split 3, 15 and 15, each group followed by a
// marker bit of 1.
void PutTimestamp(uint8_t* out, uint8_t prefix, uint64_t ticks) {
  // Larger values wrap to 33 bits, as the clock in the stream does.
  ticks &= (uint64_t(1) << 33) - 1;
  // Shifting by 29 and not 30 leaves bits 32 to 30 just above the marker bit.
  out[0] = uint8_t((prefix << 4) | ((ticks >> 29) & 0x0E) | 0x01);
  out[1] = uint8_t(ticks >> 22);
  out[2] = uint8_t(((ticks >> 14) & 0xFE) | 0x01);
  out[3] = uint8_t(ticks >> 7);
  out[4] = uint8_t(((ticks << 1) & 0xFE) | 0x01);
}

Bytes MakePes(const PesFields& fields, const Bytes& payload) {
  Bytes pes = {0x00, 0x00, 0x01, fields.streamId, 0x00, 0x00};
  if (fields.optionalHeader) {
    // The format has no form for a dts alone, so a dts counts only together with a pts.
    const bool dts = fields.pts && fields.dts;
    pes.push_back(0x80);  // '10', not scrambled, no priority/alignment/copyright
    pes.push_back(dts ? 0xC0 : fields.pts ? 0x80 : 0x00);
    // Tells a reader where the payload starts, so it must equal the stamp and stuffing bytes
    // appended below.
    pes.push_back(uint8_t((dts ? 10 : fields.pts ? 5 : 0) + fields.extraHeaderBytes));
    uint8_t stamp[5];
    if (fields.pts) {
      PutTimestamp(stamp, dts ? 0x3 : 0x2, *fields.pts);
      pes.insert(pes.end(), stamp, stamp + 5);
    }
    if (dts) {
      PutTimestamp(stamp, 0x1, *fields.dts);
      pes.insert(pes.end(), stamp, stamp + 5);
    }
    pes.insert(pes.end(), fields.extraHeaderBytes, 0xFF);
  }
  pes.insert(pes.end(), payload.begin(), payload.end());
  // A length that does not fit 16 bits can only be written as unbounded.
  const size_t length = pes.size() - 6;
  if (fields.bounded && length <= 0xFFFF) {
    pes[4] = uint8_t(length >> 8);
    pes[5] = uint8_t(length);
  }
  return pes;
}

Bytes MakePatSection(const std::vector<Program>& programs, uint16_t tsId, uint8_t version) {
  Bytes s = StartSection(0x00, tsId, version);
  for (const Program& p : programs) {
    PutBe16(s, p.number);
    PutReservedPid(s, p.pmtPid);
  }
  FinishSection(s);
  return s;
}

Bytes MakePmtSection(uint16_t programNumber, uint16_t pcrPid, const std::vector<EsEntry>& streams,
                     const Bytes& programDescriptors, uint8_t version) {
  Bytes s = StartSection(0x02, programNumber, version);
  PutReservedPid(s, pcrPid);
  PutReservedLength(s, 0xF0, programDescriptors.size());
  s.insert(s.end(), programDescriptors.begin(), programDescriptors.end());
  for (const EsEntry& es : streams) {
    s.push_back(es.streamType);
    PutReservedPid(s, es.pid);
    PutReservedLength(s, 0xF0, es.descriptors.size());
    s.insert(s.end(), es.descriptors.begin(), es.descriptors.end());
  }
  FinishSection(s);
  return s;
}

TsWriter::TsWriter(int unitSize) : unitSize_(unitSize) {}

void TsWriter::Packet(uint16_t pid, bool payloadUnitStart, const Bytes& payload, int adaptationLength) {
  pid &= 0x1FFF;
  // A negative adaptationLength means that no field was asked for. Such a packet counts as
  // carrying payload even when the payload is empty, and so advances the counter.
  const bool hasPayload = !payload.empty() || adaptationLength < 0;
  size_t payloadSize = std::min(payload.size(), kRoom);
  // Bytes taken by the adaptation field, its length byte included.
  size_t adaptation = 0;
  if (adaptationLength >= 0) {
    // The length is a single byte on the wire, so larger requests are held at 255.
    adaptation = 1 + size_t(std::min(adaptationLength, 255));
    // The comparison comes first because the sizes are unsigned: subtracting a field larger than
    // the room would wrap to a huge number.
    payloadSize = std::min(payloadSize, adaptation >= kRoom ? 0 : kRoom - adaptation);
  }
  // A forced field too short for the packet grows with stuffing.
  if (adaptation + payloadSize < kRoom) adaptation = kRoom - payloadSize;

  uint8_t p[kPacketSize];
  p[0] = 0x47;
  p[1] = uint8_t((payloadUnitStart ? 0x40 : 0x00) | (pid >> 8));
  p[2] = uint8_t(pid);
  uint8_t& cc = cc_[pid];
  // cc_ holds the counter for the next payload packet of the PID. A packet without payload repeats
  // the last one sent, which is cc - 1 modulo 16.
  const uint8_t counter = hasPayload ? cc : uint8_t((cc + 15) & 0x0F);
  if (hasPayload) cc = uint8_t((cc + 1) & 0x0F);
  p[3] = uint8_t((adaptation ? 0x20 : 0x00) | (hasPayload ? 0x10 : 0x00) | counter);
  size_t at = 4;
  if (adaptation) {
    // A forced length past the packet's end is written as it is; what
    // follows never runs past the packet.
    const size_t length = adaptation - 1;
    p[at++] = uint8_t(length);
    if (length > 0) p[at++] = 0x00;  // no flags
    // Fills to the packet's end and not just the field's, so a forced length beyond the packet
    // cannot write outside p. The payload then overwrites its part.
    std::memset(p + at, 0xFF, kPacketSize - at);
    // May lie past the array after an oversized forced length; payloadSize is 0 in that case, so
    // nothing is copied there.
    at = 4 + adaptation;
  }
  if (payloadSize) std::memcpy(p + at, payload.data(), payloadSize);
  Emit(p);
}

// Gives the same bytes as Packet with an empty payload, no unit start and a forced length of 183.
void TsWriter::AdaptationOnly(uint16_t pid) {
  pid &= 0x1FFF;
  uint8_t p[kPacketSize];
  p[0] = 0x47;
  p[1] = uint8_t(pid >> 8);
  p[2] = uint8_t(pid);
  p[3] = uint8_t(0x20 | ((cc_[pid] + 15) & 0x0F));  // counter does not advance
  p[4] = 183;
  p[5] = 0x00;
  std::memset(p + 6, 0xFF, kPacketSize - 6);
  Emit(p);
}

// The full payload leaves no room for an adaptation field. The counter of PID 0x1FFF advances as
// for any other PID.
void TsWriter::Null() { Packet(0x1FFF, false, Bytes(kRoom, 0xFF)); }

void TsWriter::RawPacket(const Bytes& packet188) {
  uint8_t p[kPacketSize];
  std::memset(p, 0xFF, kPacketSize);
  // A shorter input keeps the 0xFF fill at its end and a longer one is cut, so one whole packet is
  // always emitted. The counters are left untouched.
  std::memcpy(p, packet188.data(), std::min(packet188.size(), kPacketSize));
  Emit(p);
}

void TsWriter::Pat(const std::vector<Program>& programs, uint16_t tsId, uint8_t version) {
  Section(0x0000, MakePatSection(programs, tsId, version));
}

void TsWriter::Pmt(uint16_t pmtPid, uint16_t programNumber, uint16_t pcrPid, const std::vector<EsEntry>& streams,
                   const Bytes& programDescriptors, uint8_t version) {
  Section(pmtPid, MakePmtSection(programNumber, pcrPid, streams, programDescriptors, version));
}

// The section is taken as it is, with no new length or CRC, so a test can send a damaged one.
void TsWriter::Psi(uint16_t pid, const Bytes& section) { Section(pid, section); }

int TsWriter::Pes(uint16_t pid, const PesFields& fields, const Bytes& payload) {
  const Bytes pes = MakePes(fields, payload);
  int packets = 0;
  // The last piece may be shorter than 184 bytes; Packet then fills up with an adaptation field,
  // because padding inside the payload would become part of the PES.
  for (size_t at = 0; at < pes.size(); at += kRoom) {
    const size_t n = std::min(kRoom, pes.size() - at);
    Packet(pid, at == 0, Bytes(pes.begin() + at, pes.begin() + at + n));
    ++packets;
  }
  return packets;
}

// Later units follow directly, so they are no longer aligned to the unit size unless the junk is a
// multiple of it.
void TsWriter::Junk(const Bytes& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

void TsWriter::Junk(size_t count, uint8_t value) { out_.insert(out_.end(), count, value); }

void TsWriter::Emit(const uint8_t* packet188) {
  if (unitSize_ == 192) {
    // A 30-bit arrival time stamp (copy_permission_indicator 0) that rises
    // by one packet's time at 27 MHz and a nominal rate.
    const uint32_t ats = uint32_t(packets_ * 1000) & 0x3FFFFFFFu;
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(uint8_t(ats >> shift));
  }
  out_.insert(out_.end(), packet188, packet188 + kPacketSize);
  if (unitSize_ == 204) out_.insert(out_.end(), 16, 0x00);
  ++packets_;
}

void TsWriter::Section(uint16_t pid, const Bytes& section) {
  // pointer_field 0, then the section; the rest of the last packet is 0xFF.
  Bytes data;
  data.reserve(section.size() + 1 + kRoom);
  data.push_back(0x00);
  data.insert(data.end(), section.begin(), section.end());
  // Rounds up to whole payloads: 419 bytes become 552. Each piece below is then exactly 184 bytes,
  // so Packet adds no adaptation field.
  data.resize((data.size() + kRoom - 1) / kRoom * kRoom, 0xFF);
  for (size_t at = 0; at < data.size(); at += kRoom)
    Packet(pid, at == 0, Bytes(data.begin() + at, data.begin() + at + kRoom));
}

// The PAT goes first and names PID 0x100, the PID that the PMT for program 1 is then written on;
// the two values must agree.
void WritePsi(TsWriter& w, const std::vector<EsEntry>& streams, uint16_t pcrPid) {
  w.Pat({{1, 0x100}});
  w.Pmt(0x100, 1, pcrPid, streams);
}

}  // namespace ormex::test
