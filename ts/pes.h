// Incremental PES header parser and its application to one transport packet.
#pragma once
#include <ormex/host_io.h>

#include "ts/packet.h"

namespace ormex {

enum PesParserState : int32_t { PesFixedHeader = 0, PesOptionalHeader = 1, PesPayload = 2, PesIdle = 3 };

constexpr uint32_t kNoTimestamp = 0xFFFFFFFFu;  // 90 kHz ticks, none

struct PesHeaderState {
  int32_t state;
  int32_t collected;
  int32_t packetLength;  // PES_packet_length + 6, or 0 when unbounded
  int32_t headerLength;  // 9 + PES_header_data_length
  uint8_t header[264];
};

inline PesHeaderState FreshPesState() {
  PesHeaderState s{};
  s.state = PesIdle;
  return s;
}

// Gathers a PES header from one packet's payload. Outputs are written only
// when found in this call; callers preset them (kNoTimestamp, 0, 0).
void ParsePesHeader(PesHeaderState* state, const uint8_t* data, int length, int reset, uint32_t* pts,
                    uint32_t* dts, int32_t* payloadOffset, int32_t* payloadLength);

// The part of ParsePacketPesBounds that runs the parser: a video or audio
// packet that starts a PES, or whose PES header is still being gathered.
void ParsePacketPesHeader(PacketRecord* record, int adaptationSize, PesHeaderState* state, int packetSize,
                          uint32_t* pts, uint32_t* dts);

// Bytes after the 188-byte packet (a prefix or parity) are never stream data,
// so the range ends at byte 188 at the latest; a range that ends before it
// keeps its end. A header that ran into those bytes leaves no stream bytes in
// this packet: the range stays empty rather than running backwards.
inline void ClampToTransportPacket(PacketRecord* record) {
  if (record->dataEnd > kTsPacketSize) record->dataEnd = kTsPacketSize;
  if (record->dataStart > kTsPacketSize) record->dataStart = kTsPacketSize;
}

// A packet of a kind the parser does not run for, in a unit longer than the
// packet: dataEnd is the packet's end; dataStart and dataLength keep what the
// host left in them.
inline void ClampReadCount(PacketRecord* record) { record->dataEnd = kTsPacketSize; }

// What a packet delivered counts against its PES's length, so that a bounded
// PES whose successor's start was lost does not take the successor's bytes
// as its own: nothing past PES_packet_length is delivered until the next PES
// start. An unbounded PES has no length to count against.
inline void CountDeliveredPayload(PesHeaderState* state, const PacketRecord& record) {
  if (state && state->state == PesPayload && state->packetLength != 0)
    state->collected += record.dataEnd - record.dataStart;
}

// A packet that continues a PES whose header is complete (state in
// PesPayload, no unit start): its bytes from start are payload, up to the
// PES's own limit when it has one.
inline void SetPesPayloadBounds(PacketRecord* record, int32_t start, const PesHeaderState& state, int packetSize) {
  int32_t available = packetSize - start;
  if (state.packetLength != 0 && state.packetLength - state.collected < available)
    available = state.packetLength - state.collected;
  if (available < 0) available = 0;
  record->dataStart = start;
  record->dataLength = available;
  record->dataEnd = start + available;
  if (packetSize > kTsPacketSize) ClampToTransportPacket(record);
}

// ParsePacketPes but for the time stamps, which are left in 90 kHz ticks in
// *pts and *dts (kNoTimestamp for none) and not written into the record. The
// caller has checked the record and that adaptationSize < packetSize.
// Inline because it runs for every packet delivered or probed; most packets
// continue a PES whose header is complete, so their bytes are payload up to
// the PES's limit and the parser need not run.
inline void ParsePacketPesBounds(PacketRecord* record, int adaptationSize, PesHeaderState* state, int packetSize,
                                 uint32_t* pts, uint32_t* dts) {
  *pts = kNoTimestamp;
  *dts = kNoTimestamp;
  if (record->mediaType != ORMEX_MEDIA_VIDEO && record->mediaType != ORMEX_MEDIA_AUDIO) {
    if (packetSize > kTsPacketSize) ClampReadCount(record);
    return;
  }
  if (state == nullptr || PayloadUnitStart(record->buffer) || state->state != PesPayload) {
    ParsePacketPesHeader(record, adaptationSize, state, packetSize, pts, dts);
    return;
  }
  SetPesPayloadBounds(record, 4 + adaptationSize, *state, packetSize);
}

// 90 kHz ticks to 100 ns units, rounded: ticks / 90000.0 * 10000000.0 + 0.5.
int64_t TicksTo100ns(uint32_t ticks);

// Runs the parser on the packet in record->buffer and writes time stamps
// (100 ns, -1 for none) and elementary-stream bounds into the record.
inline void ParsePacketPes(PacketRecord* record, int adaptationSize, PesHeaderState* state, int packetSize) {
  if (record == nullptr || adaptationSize >= packetSize) return;
  uint32_t pts, dts;
  ParsePacketPesBounds(record, adaptationSize, state, packetSize, &pts, &dts);
  record->pts = pts != kNoTimestamp ? TicksTo100ns(pts) : -1;
  record->dts = dts != kNoTimestamp ? TicksTo100ns(dts) : -1;
}

}  // namespace ormex
