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
#include "ts/resync.h"

namespace ormex {

namespace {

constexpr int kM2tsStride = 192;
constexpr uint32_t kPrivateStream2Pid = 0xBF;

// Moves buf (which does not start with a sync byte) onto the next confirmed
// packet start, reading a second packet behind the first one into buf + P.
// Leaves the file right after the realigned packet. False on a short read.
[[gnu::noinline, gnu::cold]] bool Resynchronise(const HostIo& io, uint8_t* buf, int P) {
  return ResynchroniseUnit(io, buf, P);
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

inline void SetNoTimestamps(PacketRecord* record) {
  record->pts = ORMEX_NO_TIMESTAMP;
  record->dts = ORMEX_NO_TIMESTAMP;
}

// A delivered video or audio packet that starts a PES or carries part of its
// header: the parser runs, and the time stamps it finds are converted (and,
// for ReadPacket, made continuous). About one packet in a hundred.
template <bool kContinuity>
[[gnu::noinline]] int32_t DeliverWithPesParser(Demuxer& d, PacketRecord* record, int a, PesHeaderState* state,
                                               int32_t P) {
  try {
    ParsePacketPes(record, a, state, P);
    if (kContinuity && record->dts != ORMEX_NO_TIMESTAMP) d.ApplyContinuity(record);
    return 1;
  } catch (...) {
    return 0;  // ApplyContinuity keeps its own failures; this is for anything it lets out
  }
}

// The read loop shared by ReadTransportPacket and ReadPacket, one copy per
// mode. lookup maps a PID to the demuxer's entry for it (null for PIDs
// without a video or audio stream); it is passed in because the entry type is
// the Demuxer's own. The caller has checked d.io and record.
//
// The packet's header bytes and the values the loop needs are kept in locals,
// so that the stores into the record (which may alias the demuxer's state)
// force no reloads; the record gets the same fields as ParsePacketPes writes.
template <bool kSinglePid, bool kContinuity, typename Lookup>
[[gnu::always_inline]] inline int32_t ReadNextPacket(Demuxer& d, PacketRecord* record, Lookup lookup) {
  // Single-PID: every packet delivered has the wanted PID, so its entry is
  // the one looked up here.
  uint32_t wanted = 0;
  decltype(lookup(0)) wantedEntry = nullptr;
  if (kSinglePid) {
    wanted = uint32_t(record->pid);
    wantedEntry = lookup(wanted & 0xFFFF);
    if (!wantedEntry) return 0;
  }

  // Nothing the loop writes can change the host's callbacks or the stride.
  // The callbacks are taken from d.io at each read rather than held across
  // it: i386 has few registers, and a delivered packet reads only once.
  const int32_t P = d.packetSize;
  uint8_t* const buf = record->buffer;
  for (;;) {
    const HostIo& io = *d.io;
    const int32_t n = io.read(io.handle, buf, P);
    record->dataEnd = n;
    if (n != P && !ShortUnitIsPacket(buf, P, n)) return 0;
    ++d.packetIndex;
    if (!IsSync(buf) && !Resynchronise(*d.io, buf, P)) return 0;

    const uint32_t pid = PacketPid(buf);
    if (kSinglePid && pid != wanted) continue;
    auto* const entry = kSinglePid ? wantedEntry : lookup(pid);
    const int32_t kind = entry ? int32_t(entry->stream->mediaType)
                               : pid == kPrivateStream2Pid ? ORMEX_MEDIA_PRIVATE_STREAM_2 : ORMEX_MEDIA_NONE;
    const uint8_t flags = buf[3];
    const int a = (flags & 0x20) ? buf[4] + 1 : 0;
    record->pid = int32_t(pid);
    record->mediaType = kind;
    // An adaptation field that fills the 188-byte packet leaves no payload,
    // whatever the unit's trailing bytes hold.
    if (a + 4 >= kTsPacketSize || !(flags & 0x10)) continue;

    if (kind != ORMEX_MEDIA_VIDEO && kind != ORMEX_MEDIA_AUDIO) {
      if (P > kTsPacketSize) ClampToTransportPacket(record);
      SetNoTimestamps(record);
      return 1;
    }
    // Most packets continue a PES whose header is complete.
    if (entry && !PayloadUnitStart(buf) && entry->pes.state == PesPayload && a < P) {
      SetPesPayloadBounds(record, 4 + a, entry->pes, P);
      SetNoTimestamps(record);
      return 1;
    }
    return DeliverWithPesParser<kContinuity>(d, record, a, entry ? &entry->pes : nullptr, P);
  }
}

// Single-PID reading out of line, so that the all-PID loop stays small enough
// to be inlined into the entry point.
template <bool kContinuity, typename Lookup>
[[gnu::noinline]] int32_t ReadNextPacketOfPid(Demuxer& d, PacketRecord* record, Lookup lookup) {
  return ReadNextPacket<true, kContinuity>(d, record, lookup);
}

// An allocation that fails inside read becomes the read's failure value.
template <typename Read>
[[gnu::noinline, gnu::cold]] int32_t ReadGuarded(Read&& read) {
  try {
    return read();
  } catch (...) {
    return 0;
  }
}

}  // namespace

bool Demuxer::ReadUnit(uint8_t* buf, PacketRecord* record) { return ReadUnitInto(*io, packetSize, buf, record); }

int32_t Demuxer::ReadTransportPacket(PacketRecord* record, int32_t mode) {
  if (!io || !record) return 0;
  auto lookup = [this](uint32_t pid) { return FindPidStream(pid); };
  return mode == 1 ? ReadNextPacket<true, false>(*this, record, lookup)
                   : ReadNextPacket<false, false>(*this, record, lookup);
}

// ReadPacket lets nothing out but what the host's own callbacks throw. The
// one step of it that can fail by throwing (a description set by hand is
// bound on first use, which allocates) happens only in a call that starts
// unbound, and that call runs under its own guard; a bound demuxer's read
// allocates nothing. So the entry point needs no guard of its own, and the
// per-packet path no frame set up for one.
int32_t Demuxer::ReadPacket(PacketRecord* record, int32_t mode) {
  if (!io || !record) return 0;
  if (__builtin_expect(boundInfo_ != fileInfo, 0)) {
    return ReadGuarded([this, record, mode] {
      auto lookup = [this](uint32_t pid) { return FindPidStream(pid); };
      return mode == 1 ? ReadNextPacket<true, true>(*this, record, lookup)
                       : ReadNextPacket<false, true>(*this, record, lookup);
    });
  }
  // FindPidStream in place for the bound table (nothing in a read rebinds
  // it): the last PID found first (a PES runs over many packets in a row),
  // then the table itself (a handful of PIDs).
  auto lookup = [this](uint32_t pid) -> PidStream* {
    if (lastEntry_ && lastEntry_->pid == pid) return lastEntry_;
    PidStream* const first = pidStreams_.data();
    PidStream* const end = first + pidStreams_.size();
    for (PidStream* e = first; e != end; ++e) {
      if (e->pid == pid) {
        lastHit_ = size_t(e - first);
        lastEntry_ = e;
        return e;
      }
    }
    return nullptr;
  };
  return mode == 1 ? ReadNextPacketOfPid<true>(*this, record, lookup)
                   : ReadNextPacket<false, true>(*this, record, lookup);
}

}  // namespace ormex
