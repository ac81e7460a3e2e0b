// Incremental PES header parser and its application to one transport packet.
#pragma once
#include <ormex/host_io.h>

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

// Runs the parser on the packet in record->buffer and writes time stamps
// (100 ns) and elementary-stream bounds into the record.
void ParsePacketPes(PacketRecord* record, int adaptationSize, PesHeaderState* state, int packetSize);

// 90 kHz ticks to 100 ns units, rounded: ticks / 90000.0 * 10000000.0 + 0.5.
int64_t TicksTo100ns(uint32_t ticks);

}  // namespace ormex
