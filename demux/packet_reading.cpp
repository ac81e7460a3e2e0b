// Packet reading: one transport packet per call, straight into the host's
// buffer, with its elementary-stream bounds and time stamps.
//
// This is the per-packet path of the plug-in: everything a clean packet
// needs (the unit read, the PID lookup, the media kind, the adaptation field,
// a PES continuation) is inlined into the two entry points, so that the only
// call left per packet is the host's read. Rare work (a lost sync byte, a
// short final unit, a PES header) stays out of line.
#include <cstring>
#include "demux/demuxer.h"
#include "ts/packet.h"
#include "ts/pes.h"

namespace ormex {

namespace {

constexpr int kM2tsStride = 192;
constexpr uint32_t kPrivateStream2Pid = 0xBF;

// Moves buf (which does not start with a sync byte) onto the next confirmed
// packet start, reading a second packet behind the first one into buf + P.
// Leaves the file right after the realigned packet. False on a short read.
[[gnu::noinline, gnu::cold]] bool Resynchronise(const HostIo& io, uint8_t* buf, int P) {
  for (;;) {
    if (io.read(io.handle, buf + P, P) != P) return false;
    int i = 1;
    while (i < P && !(buf[i] == kSyncByte && buf[i + P] == kSyncByte)) ++i;
    std::memmove(buf, buf + i, size_t(P));
    if (i < P) {
      io.seek(io.handle, int64_t(i) - P, 1);
      return true;
    }
    if (IsSync(buf)) return true;
  }
}

// At stride 192 the file's last unit has no trailing prefix, so a final
// 188-byte read that starts with a sync byte is a whole packet too.
[[gnu::noinline, gnu::cold]] bool ShortUnitIsPacket(uint8_t* buf, int32_t P, int32_t n) {
  if (P == kM2tsStride && n == kTsPacketSize && IsSync(buf)) {
    // The absent prefix must not be parsed as whatever the buffer held before.
    std::memset(buf + kTsPacketSize, 0, size_t(P - kTsPacketSize));
    return true;
  }
  return false;
}

// One unit of P bytes into buf; the count goes to dataEnd.
inline bool ReadUnitInto(const HostIo& io, int32_t P, uint8_t* buf, PacketRecord* record) {
  const int32_t n = io.read(io.handle, buf, P);
  record->dataEnd = n;
  return n == P || ShortUnitIsPacket(buf, P, n);
}

// The read loop shared by ReadTransportPacket and ReadPacket. lookup maps a
// PID to the demuxer's entry for it (null for PIDs without a video or audio
// stream); it is passed in because the entry type is the Demuxer's own.
template <typename Lookup>
[[gnu::always_inline]] inline int32_t ReadNextPacket(Demuxer& d, PacketRecord* record, int32_t mode, Lookup lookup) {
  if (!d.io || !record) return 0;
  const bool singlePid = mode == 1;
  if (singlePid && !lookup(uint32_t(record->pid) & 0xFFFF)) return 0;

  // Nothing the loop writes can change the host's callbacks or the stride.
  const HostIo io = *d.io;
  const int32_t P = d.packetSize;
  uint8_t* buf = record->buffer;
  if (!ReadUnitInto(io, P, buf, record)) return 0;
  for (;;) {
    ++d.packetIndex;
    if (!IsSync(buf) && !Resynchronise(io, buf, P)) return 0;

    const uint32_t pid = PacketPid(buf);
    if (!singlePid || pid == uint32_t(record->pid)) {
      auto* entry = lookup(pid);
      record->pid = int32_t(pid);
      record->mediaType = entry ? int32_t(entry->stream->mediaType)
                                : pid == kPrivateStream2Pid ? ORMEX_MEDIA_PRIVATE_STREAM_2 : ORMEX_MEDIA_NONE;
      const int a = AdaptationFieldSize(buf);
      // An adaptation field that fills the 188-byte packet leaves no payload,
      // whatever the unit's trailing bytes hold.
      if (a + 4 < kTsPacketSize && HasPayload(buf)) {
        ParsePacketPes(record, a, entry ? &entry->pes : nullptr, P);
        return 1;
      }
    }
    if (!ReadUnitInto(io, P, buf, record)) return 0;
  }
}

}  // namespace

bool Demuxer::ReadUnit(uint8_t* buf, PacketRecord* record) { return ReadUnitInto(*io, packetSize, buf, record); }

int32_t Demuxer::ReadTransportPacket(PacketRecord* record, int32_t mode) {
  return ReadNextPacket(*this, record, mode, [this](uint32_t pid) { return FindPidStream(pid); });
}

int32_t Demuxer::ReadPacket(PacketRecord* record, int32_t mode) {
  // FindPidStream in place: the last PID found first (a PES runs over many
  // packets in a row), then the table bound to the current description (a
  // handful of PIDs); a description set by hand binds first.
  auto lookup = [this](uint32_t pid) -> PidStream* {
    if (boundInfo_ != fileInfo) return FindPidStream(pid);
    const size_t n = pidStreams_.size();
    if (lastHit_ < n && pidStreams_[lastHit_].pid == pid) return &pidStreams_[lastHit_];
    for (size_t i = 0; i < n; ++i) {
      if (pidStreams_[i].pid == pid) {
        lastHit_ = i;
        return &pidStreams_[i];
      }
    }
    return nullptr;
  };
  if (!ReadNextPacket(*this, record, mode, lookup)) return 0;
  if (record->dts == -1) return 1;
  ApplyContinuity(record);
  return 1;
}

}  // namespace ormex
