// SPDX-License-Identifier: LGPL-2.1-or-later
// Packet reading: one transport packet per call, straight into the host's
// buffer, with its elementary-stream range and time stamps; then, for a
// packet with a DTS, the continuity step.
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

// A video or audio packet that starts a PES or carries part of its header:
// the parser runs, and the time stamps it finds are converted.
[[gnu::noinline]] int32_t DeliverPesHeader(PacketRecord* record, int a, int32_t P, PesHeaderState* state) {
  uint32_t pts, dts;
  const EsBytes es = ParseHeaderOfView(ViewPacket(record->buffer, a, P), state, &pts, &dts);
  CountDeliveredPayload(state, SetEsRange(record, es));
  record->pts = pts != kNoTimestamp ? TicksTo100ns(pts) : ORMEX_NO_TIMESTAMP;
  record->dts = dts != kNoTimestamp ? TicksTo100ns(dts) : ORMEX_NO_TIMESTAMP;
  return 1;
}

// The continuity step keeps its own failures; this is for anything it lets
// out (a host callback of a discontinuity scan): the packet is then not
// delivered.
[[gnu::noinline]] int32_t ContinueTimeline(Demuxer& d, PacketRecord* record) {
  try {
    d.ApplyContinuity(record);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Reads units until one is delivered: a packet of the wanted PID (single-PID
// mode) or of any PID, with a payload. Each unit read counts in packetIndex;
// the extra reads of a resynchronisation do not. The caller has checked d.io
// and record and bound the description.
template <bool kSinglePid>
[[gnu::always_inline]] inline int32_t ReadTransportPacket(Demuxer& d, PacketRecord* record) {
  uint32_t wanted = 0;
  Demuxer::PidStream* wantedEntry = nullptr;
  if (kSinglePid) {
    wanted = uint32_t(record->pid) & 0xFFFF;
    wantedEntry = d.EntryFor(wanted);
    if (!wantedEntry) return 0;
  }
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
    Demuxer::PidStream* const entry = kSinglePid ? wantedEntry : d.EntryOfPacketPid(pid);
    const uint8_t flags = buf[3];
    const int a = (flags & 0x20) ? buf[4] + 1 : 0;
    record->pid = int32_t(pid);
    const int32_t kind = entry ? int32_t(entry->stream->mediaType)
                         : pid == kPrivateStream2Pid ? ORMEX_MEDIA_PRIVATE_STREAM_2
                                                     : ORMEX_MEDIA_NONE;
    record->mediaType = kind;
    // An adaptation field that fills the 188-byte packet leaves no payload,
    // whatever the unit's trailing bytes hold.
    if (a + 4 >= kTsPacketSize || !(flags & 0x10)) continue;
    if (!IsParsedKind(kind)) {
      SetOtherKindEnd(record, P);  // dataEnd holds the unit read
      record->pts = ORMEX_NO_TIMESTAMP;
      record->dts = ORMEX_NO_TIMESTAMP;
      return 1;
    }
    // A video or audio packet: ParsePacketPes with the PID's own state, and
    // what it delivered counted against its PES.
    // Only a PID with a stream entry has a video or audio kind.
    PesHeaderState& state = entry->pes;
    const PacketView view = ViewPacket(buf, a, P);
    if (!ContinuesPes(view, &state)) return DeliverPesHeader(record, a, P, &state);
    DeliverContinuation(record, view, state);
    record->pts = ORMEX_NO_TIMESTAMP;
    record->dts = ORMEX_NO_TIMESTAMP;
    return 1;
  }
}

// Single-PID reading: packets of other PIDs are read and counted, never
// delivered.
[[gnu::noinline]] int32_t ReadPacketOfPid(Demuxer& d, PacketRecord* record) {
  return ReadTransportPacket<true>(d, record);
}

// ReadPacket lets nothing out but what the host's own callbacks throw: the
// bind (which allocates) and the continuity step run under guards of their
// own, and the rest allocates nothing.
int32_t Demuxer::ReadPacket(PacketRecord* record, int32_t mode) {
  if (!io || !record) return 0;
  if (__builtin_expect(boundInfo_ != fileInfo, 0) && !BindGuarded()) return 0;
  const int32_t got = mode == 1 ? ReadPacketOfPid(*this, record) : ReadTransportPacket<false>(*this, record);
  if (!got || record->dts == ORMEX_NO_TIMESTAMP) return got;
  return ContinueTimeline(*this, record);
}

}  // namespace ormex
