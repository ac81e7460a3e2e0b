// SPDX-License-Identifier: LGPL-2.1-or-later
// A small transport-stream writer for tests: PAT/PMT sections with CRC_32,
// PES packets with PTS/DTS split over packets with adaptation-field stuffing,
// 188/192/204-byte units, junk and gaps.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace ormex::test {

using Bytes = std::vector<uint8_t>;

// CRC_32 of MPEG-2 sections (polynomial 0x04C11DB7, initial 0xFFFFFFFF).
uint32_t Crc32Mpeg(const uint8_t* data, size_t size);

// Encodes a 33-bit time stamp field (prefix nibble 0x2, 0x3 or 0x1).
void PutTimestamp(uint8_t* out, uint8_t prefix, uint64_t ticks);

struct PesFields {
  uint8_t streamId = 0xE0;
  std::optional<uint64_t> pts;  // 90 kHz ticks, 33 bits
  std::optional<uint64_t> dts;  // written only together with pts
  bool bounded = false;         // PES_packet_length set (else 0, unbounded)
  uint8_t extraHeaderBytes = 0; // stuffing inside PES_header_data_length
  // false: the payload follows PES_packet_length directly, as for
  // private_stream_2 (0xBF) and padding_stream (0xBE).
  bool optionalHeader = true;
};

// The PES packet bytes: start code, stream_id, length, header, payload.
Bytes MakePes(const PesFields& fields, const Bytes& payload);

struct EsEntry {
  uint8_t streamType;
  uint16_t pid;
  Bytes descriptors;  // raw descriptor loop bytes (tag, length, data ...)
};

struct Program {
  uint16_t number;
  uint16_t pmtPid;
};

// Whole PSI sections, CRC_32 included, for tests that alter them before
// writing with TsWriter::Psi.
Bytes MakePatSection(const std::vector<Program>& programs, uint16_t tsId = 1, uint8_t version = 0);
Bytes MakePmtSection(uint16_t programNumber, uint16_t pcrPid, const std::vector<EsEntry>& streams,
                     const Bytes& programDescriptors = {}, uint8_t version = 0);

class TsWriter {
 public:
  // unitSize 188, 192 (4-byte prefix before each packet) or 204 (16 bytes
  // after each packet).
  explicit TsWriter(int unitSize = 188);

  // One transport packet. payload may be shorter than the room left: the
  // rest is filled with adaptation-field stuffing. adaptationLength >= 0
  // forces adaptation_field_length (stuffing after it, payload cut to fit;
  // a payload too short for the rest still grows the field with stuffing,
  // and a length past 183 is written as it is with no payload).
  // The continuity counter runs per PID.
  void Packet(uint16_t pid, bool payloadUnitStart, const Bytes& payload, int adaptationLength = -1);
  // A packet with only an adaptation field (no payload flag).
  void AdaptationOnly(uint16_t pid);
  // A null packet (PID 0x1FFF) with payload bytes 0xFF.
  void Null();
  // A fully raw 188-byte packet (the writer adds the unit's prefix/suffix).
  void RawPacket(const Bytes& packet188);

  // PSI sections split over packets as needed (pointer_field 0).
  void Pat(const std::vector<Program>& programs, uint16_t tsId = 1, uint8_t version = 0);
  void Pmt(uint16_t pmtPid, uint16_t programNumber, uint16_t pcrPid, const std::vector<EsEntry>& streams,
           const Bytes& programDescriptors = {}, uint8_t version = 0);
  // Any section bytes, written as they are (pointer_field 0, 0xFF after).
  void Psi(uint16_t pid, const Bytes& section);

  // A whole PES packet split over as many packets as it needs; the last one
  // is padded with adaptation-field stuffing. Returns the number of packets.
  int Pes(uint16_t pid, const PesFields& fields, const Bytes& payload);

  // Bytes that are not packets at all (junk before the first packet, gaps).
  void Junk(const Bytes& bytes);
  void Junk(size_t count, uint8_t value = 0x00);

  int unitSize() const { return unitSize_; }
  size_t packetCount() const { return packets_; }
  const Bytes& bytes() const { return out_; }
  Bytes& bytes() { return out_; }

 private:
  void Emit(const uint8_t* packet188);
  void Section(uint16_t pid, const Bytes& section);

  int unitSize_;
  size_t packets_ = 0;
  uint8_t cc_[8192] = {};
  Bytes out_;
};

// A ready-made program stream for tests: PAT + PMT (program 1, PMT PID
// 0x100) describing the given streams, then nothing else.
void WritePsi(TsWriter& w, const std::vector<EsEntry>& streams, uint16_t pcrPid = 0x101);

}  // namespace ormex::test
