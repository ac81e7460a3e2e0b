// SPDX-License-Identifier: LGPL-2.1-or-later
// Incremental PES header parser, and the step that applies it to one
// transport packet in its unit.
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

// 90 kHz ticks to 100 ns units, rounded: ticks / 90000.0 * 10000000.0 + 0.5.
int64_t TicksTo100ns(uint32_t ticks);

// One transport packet in its unit of 188, 192 or 204 bytes. The parser
// reads its payload up to the end of the unit, so that dataLength counts as
// the contract says; the elementary-stream range ends at the packet's end.
struct PacketView {
  const uint8_t* unit;     // from the packet's sync byte
  int32_t payloadStart;    // 4 + adaptation field size, below unitSize
  int32_t unitSize;
  bool unitStart;          // payload_unit_start_indicator
};

inline PacketView ViewPacket(const uint8_t* unit, int adaptationSize, int unitSize) {
  return PacketView{unit, 4 + adaptationSize, unitSize, (unit[1] & 0x40) != 0};
}

// The elementary-stream bytes the parser found in a view: an offset in the
// unit and the parser's count.
struct EsBytes {
  int32_t start;
  int32_t length;
};

// The parser on a packet that starts a PES or carries part of its header
// (state may be null: a scratch state that sees only a PES start).
EsBytes ParseHeaderOfView(const PacketView& view, PesHeaderState* state, uint32_t* pts, uint32_t* dts);

// Most packets continue a PES whose header is complete: their bytes are
// payload up to the PES's limit (which a PES_packet_length shorter than its
// own header leaves at nothing), and the parser need not run.
inline bool ContinuesPes(const PacketView& view, const PesHeaderState* state) {
  return state != nullptr && !view.unitStart && state->state == PesPayload;
}

inline EsBytes ContinuationBytes(const PacketView& view, const PesHeaderState& state) {
  int32_t available = view.unitSize - view.payloadStart;
  const int32_t room = state.packetLength - state.collected;
  if (state.packetLength != 0 && room < available) available = room;
  if (available < 0) available = 0;
  return EsBytes{view.payloadStart, available};
}

// The parser on one view. Time stamps, in ticks, are kNoTimestamp unless a
// PES header with them completes in this packet.
inline EsBytes ParseView(const PacketView& view, PesHeaderState* state, uint32_t* pts, uint32_t* dts) {
  if (!ContinuesPes(view, state)) return ParseHeaderOfView(view, state, pts, dts);
  *pts = kNoTimestamp;
  *dts = kNoTimestamp;
  return ContinuationBytes(view, *state);
}

// A unit's bytes after its 188-byte packet (the next unit's prefix at 192,
// parity at 204) are never elementary-stream data: a range is cut at the
// packet's end, and one that would start past it is empty there.
inline int32_t WithinPacket(int32_t offset) { return offset < kTsPacketSize ? offset : kTsPacketSize; }

// A packet of a kind the parser does not run for keeps its data fields, but
// for dataEnd in a unit longer than the packet: the packet's end.
inline void SetOtherKindEnd(PacketRecord* record, int unitSize) {
  if (unitSize > kTsPacketSize) record->dataEnd = WithinPacket(unitSize);
}

// Writes the range into the record; returns the bytes it holds.
inline int32_t SetEsRange(PacketRecord* record, EsBytes es) {
  const int32_t start = WithinPacket(es.start);
  const int32_t end = WithinPacket(es.start + es.length);
  record->dataStart = start;
  record->dataLength = es.length;
  record->dataEnd = end;
  return end - start;
}

// What a packet delivered counts against its PES's length, so that a bounded
// PES whose successor's start was lost does not take the successor's bytes
// as its own: nothing past PES_packet_length is delivered until the next PES
// start. An unbounded PES has no length to count against.
inline void CountDeliveredPayload(PesHeaderState* state, int32_t delivered) {
  if (state && state->state == PesPayload && state->packetLength != 0) state->collected += delivered;
}

// A packet that continues a PES (ContinuesPes) into the record, counted
// against its PES.
inline void DeliverContinuation(PacketRecord* record, const PacketView& view, PesHeaderState& state) {
  const bool bounded = state.packetLength != 0;
  const int32_t delivered = SetEsRange(record, ContinuationBytes(view, state));
  if (bounded) state.collected += delivered;
}

inline bool IsParsedKind(int32_t mediaType) {
  return mediaType == ORMEX_MEDIA_VIDEO || mediaType == ORMEX_MEDIA_AUDIO;
}

// Runs the parser on the packet in record->buffer and writes time stamps
// (100 ns, -1 for none) and, for video and audio, the elementary-stream
// range into the record.
inline void ParsePacketPes(PacketRecord* record, int adaptationSize, PesHeaderState* state, int packetSize) {
  if (record == nullptr || adaptationSize >= packetSize) return;
  uint32_t pts = kNoTimestamp, dts = kNoTimestamp;
  if (IsParsedKind(record->mediaType)) {
    SetEsRange(record, ParseView(ViewPacket(record->buffer, adaptationSize, packetSize), state, &pts, &dts));
  } else {
    SetOtherKindEnd(record, packetSize);
  }
  record->pts = pts != kNoTimestamp ? TicksTo100ns(pts) : -1;
  record->dts = dts != kNoTimestamp ? TicksTo100ns(dts) : -1;
}

}  // namespace ormex
