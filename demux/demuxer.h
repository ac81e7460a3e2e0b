// The state behind one opened transport file and the demux operations' bodies.
#pragma once
#include <map>
#include <ormex/host_io.h>
#include <ormex/media_info.h>
#include "ts/pes.h"

namespace ormex {

// Raw values, before any offset, in 100 ns units.
struct PidContinuity {
  int64_t lastDelta;
  int64_t lastDts;
  int64_t offset;
};

// Walks a packet at index i: file position startOffset + i * packetSize.
// Returns the time stamp found (100 ns) or -1; on success index is the packet
// where it was found.
int64_t ScanForTimestamp(int64_t* index, int packetSize, HostIo io, int maxPackets, int64_t startOffset,
                         int32_t mediaKind, uint32_t pid, int backward);

// Offset of the first VC-1 start code that is neither a sequence header
// (0x0F) nor an entry point (0x0E), or 0.
int32_t FindNonHeaderStartCode(const uint8_t* data, int32_t length);

class Demuxer {
 public:
  Demuxer();
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Creation: construct, open, destroy on failure.
  static Demuxer* Create(HostIo io);

  int32_t Open(HostIo io);
  int32_t GetBufferSize() const { return 2 * packetSize; }
  int32_t ReadTransportPacket(PacketRecord* record, int32_t mode);
  int32_t ReadPacket(PacketRecord* record, int32_t mode);
  int64_t Seek(int64_t target, int32_t mode, int32_t pid);
  ExtraData* GetExtraData(int32_t pid);

  // Continuity step for a delivered packet with a dts.
  void ApplyContinuity(PacketRecord* record);
  int64_t DiscontinuityOffset(const PacketRecord* record, int64_t delta, int64_t prevDelta);

  int32_t packetSize = 0;
  int32_t startOffset = 0;
  int64_t packetIndex = 0;
  int32_t seekEnabled = 1;
  HostIo* io = nullptr;
  MediaFileInfo* fileInfo = nullptr;
  // One PES header state per PID, each fresh until that PID's first
  // payload_unit_start, so one PID's PES never shapes another PID's packets.
  std::map<uint32_t, PesHeaderState> pesStates;
  std::map<uint32_t, PidContinuity> continuity;

 private:
  PesHeaderState* PesStateFor(uint32_t pid);
  void ResetStreamState();
};

}  // namespace ormex
