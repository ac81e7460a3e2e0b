// SPDX-License-Identifier: LGPL-2.1-or-later
// The state behind one opened transport file and the demux operations' bodies.
#pragma once
#include <cstddef>
#include <map>
#include <vector>
#include <ormex/host_io.h>
#include <ormex/media_info.h>
#include "probe/joint_table.h"
#include "ts/pes.h"
#include "ts/scan_budgets.h"

namespace ormex {

// Raw values, before any offset, in 100 ns units.
struct PidContinuity {
  int64_t lastDelta;
  int64_t lastDts;
  int64_t offset;
  // Packet index of the PID's latest packet with a dts, -1 when not known.
  int64_t lastIndex = -1;
};

// Walks a packet at index i: file position startOffset + i * packetSize.
// Returns the time stamp found (100 ns) or -1; on success index is the packet
// where it was found. pid 0 accepts every PID.
int64_t ScanForTimestamp(int64_t* index, int packetSize, HostIo io, int maxPackets, int64_t startOffset,
                         int32_t mediaKind, uint32_t pid, int backward);

// Offset of the first VC-1 start code that is neither a sequence header
// (0x0F) nor an entry point (0x0E), or 0.
int32_t FindNonHeaderStartCode(const uint8_t* data, int32_t length);

// Two raw time stamps are close when they lie within 2 s of each other.
bool TimestampsClose(int64_t x, int64_t y);

// Whether time seeks may run on the description: not when every video and
// audio stream's duration is only an estimate.
bool TimeSeeksAllowed(const MediaFileInfo* info);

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
  // Lets out nothing but what the host's callbacks throw.
  int32_t ReadPacket(PacketRecord* record, int32_t mode);
  int64_t Seek(int64_t target, int32_t mode, int32_t pid);
  ExtraData* GetExtraData(int32_t pid);

  // Continuity step for a delivered packet with a dts.
  void ApplyContinuity(PacketRecord* record);
  int64_t DiscontinuityOffset(const PacketRecord* record, int64_t delta, int64_t prevDelta);

  // The PES header state of a PID, or null when no video or audio stream of
  // the description carries it.
  PesHeaderState* PesStateFor(uint32_t pid);

  int32_t packetSize = 0;
  int32_t startOffset = 0;
  int64_t packetIndex = 0;
  // 1 while time seeks may run (index seeks always may).
  int32_t seekEnabled = 1;
  HostIo* io = nullptr;
  MediaFileInfo* fileInfo = nullptr;
  std::map<uint32_t, PidContinuity> continuity;
  // The joints of each program's timeline, from the probe (tests may fill it
  // by hand); the continuity step adds the ones it measures while there is
  // room.
  JointTable joints;

 private:
  // One entry per distinct video/audio PID of the description, in lookup
  // order, each with its own PES header state so that one PID's PES never
  // shapes another PID's packets; entryOf_ maps a transport PID to its entry
  // (null for none). Both are built once per description.
  struct PidStream {
    uint32_t pid;
    StreamInfo* stream;
    PesHeaderState pes;
  };
  static constexpr uint32_t kPids = 8192;  // a transport PID has 13 bits

  template <bool kSinglePid>
  friend inline int32_t ReadTransportPacket(Demuxer& d, PacketRecord* record);
  // The entry of a PID compared as FindStreamByPid compares it (16 bits).
  PidStream* EntryFor(uint32_t pid);
  PidStream* EntryOfPacketPid(uint32_t pid) const { return entryOf_[pid]; }
  void BindDescription();
  // Out of line and cold: its exception handler would otherwise make every
  // packet read set up the PIC register.
  [[gnu::noinline, gnu::cold]] bool BindGuarded();
  void ResetStreamState();
  int64_t TimeSeek(int64_t target, uint32_t pid);
  int64_t FirstStampOffset(uint32_t pid, int64_t dts);
  int64_t OffsetAfterJump(const PacketRecord* record, const PidContinuity& entry, int64_t delta);
  int64_t MeasureJump(const PacketRecord* record, int64_t delta, int64_t prevDelta, int64_t prevIndex, Joint* found);
  void LearnJoint(const ProgramInfo& program, const Joint& joint);
  bool ReferenceRunsOn(int64_t index, int64_t stamp, int64_t step, int32_t kind, uint32_t ref);
  int64_t LastPacketPosition(int64_t fileSize);
  int64_t SetIndexFromPosition();

  std::vector<PidStream> pidStreams_;
  PidStream* entryOf_[kPids] = {};
  const MediaFileInfo* boundInfo_ = nullptr;
  // The end search of the last time seek, valid while the file keeps its size.
  int64_t lastSearchSize_ = -1;
  int64_t lastSearchResult_ = -1;
};

}  // namespace ormex
