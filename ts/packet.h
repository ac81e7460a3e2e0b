// SPDX-License-Identifier: LGPL-2.1-or-later
// Transport packet header fields and the sync searches shared by every reader
// of transport packets in the plug-in.
#pragma once
#include <ormex/host_io.h>

namespace ormex {

constexpr uint8_t kSyncByte = 0x47;
constexpr int kTsPacketSize = 188;
constexpr int kMaxStride = 204;

// Header fields, byte 0 being the sync byte.
inline bool IsSync(const uint8_t* p) { return p[0] == kSyncByte; }
inline bool PayloadUnitStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }
inline uint32_t PacketPid(const uint8_t* p) { return (uint32_t(p[1] & 0x1F) << 8) | p[2]; }
inline bool HasAdaptationField(const uint8_t* p) { return (p[3] & 0x20) != 0; }
inline bool HasPayload(const uint8_t* p) { return (p[3] & 0x10) != 0; }
inline bool IsScrambled(const uint8_t* p) { return (p[3] & 0xC0) != 0; }

// Bytes the adaptation field takes including its length byte (byte 4 + 1), or
// 0 without one. Callers check that the result + 4 lies inside the packet.
// Inline: every reader of packets asks it once per packet.
inline int AdaptationFieldSize(const uint8_t* packet) {
  if (packet == nullptr || !HasAdaptationField(packet)) return 0;
  return packet[4] + 1;
}
inline int AdaptationFieldSize(const PacketRecord* record) {
  return record == nullptr ? 0 : AdaptationFieldSize(record->buffer);
}

// Finds the first offset whose 0x47 repeats every stride bytes to the end of
// the buffer; returns the number of further sync bytes (0 when none).
int CountSyncRun(const uint8_t* buffer, int length, int stride, const uint8_t** sync);

// CountSyncRun when its count matters only if it exceeds shorter: 0 (and
// *sync untouched) when the first run to the end of the buffer has shorter
// further sync bytes or fewer, else what CountSyncRun gives.
int CountSyncRunLongerThan(const uint8_t* buffer, int length, int stride, int shorter, const uint8_t** sync);

// Packet start near the current file position (1024-byte blocks), or -1.
int64_t ScanForSync(int stride, uint8_t forward, HostIo io);
// The same search, also giving where it leaves the file (the end of the last
// block it read), or -1 there when the host's tell failed.
int64_t ScanForSync(int stride, uint8_t forward, HostIo io, int64_t* leftAt);

// Start of the last packet wholly inside the highest in-sync 2048-byte block
// at or below position, or -1.
int64_t FindLastSyncBefore(int64_t position, int stride, HostIo io);

}  // namespace ormex
