// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry layer: a null Demuxer gets the table's value, anything else goes on
// to the Demuxer's own bodies or to the probe.
#include "plugin/entry.h"
#include "demux/demuxer.h"
#include "probe/probe.h"

namespace ormex {
namespace {

ormex::Demuxer* Body(::Demuxer* d) { return reinterpret_cast<ormex::Demuxer*>(d); }

// Nothing may be thrown into the host: an allocation that fails inside an
// operation turns into that operation's failure value.
template <typename R, typename F>
R Guarded(R failure, F&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace

// The probe and the demuxer call read, seek, tell, size and setReadMode; a
// record missing any of them is refused rather than called.
bool HostIoUsable(const HostIo& io) {
  return io.read && io.seek && io.tell && io.size && io.setReadMode;
}

extern "C" {

::Demuxer* ORMEX_CDECL DemuxOpen(HostIo io, uint32_t, uint32_t, uint32_t) {
  if (!io.handle || !io.seek) return nullptr;
  if (!HostIoUsable(io)) return nullptr;
  return Guarded<::Demuxer*>(nullptr, [&] { return reinterpret_cast<::Demuxer*>(ormex::Demuxer::Create(io)); });
}

int32_t ORMEX_CDECL DemuxGetBufferSize(::Demuxer* d) { return d ? Body(d)->GetBufferSize() : 0; }

// ReadPacket guards its own steps that can throw (see packet_reading.cpp), so
// the per-packet call has no frame set up for a guard here.
int32_t ORMEX_CDECL DemuxReadPacket(::Demuxer* d, PacketRecord* packet, int32_t mode) {
  return d ? Body(d)->ReadPacket(packet, mode) : 0;
}

int64_t ORMEX_CDECL DemuxSeek(::Demuxer* d, int64_t target, int32_t mode, int32_t pid) {
  return d ? Guarded<int64_t>(-1, [&] { return Body(d)->Seek(target, mode, pid); }) : 0;
}

void ORMEX_CDECL DemuxClose(::Demuxer* d) { delete Body(d); }

ExtraData* ORMEX_CDECL DemuxGetExtraData(::Demuxer* d, int32_t pid) {
  return d ? Guarded<ExtraData*>(nullptr, [&] { return Body(d)->GetExtraData(pid); }) : nullptr;
}

MediaFileInfo* ORMEX_CDECL GetFileInfo(HostIo io) {
  if (!io.read || !io.seek) return nullptr;
  if (!HostIoUsable(io)) return nullptr;
  int32_t packetSize = 0, startOffset = 0;
  return Guarded<MediaFileInfo*>(nullptr, [&] { return ProbeFile(io, &packetSize, &startOffset); });
}

}  // extern "C"
}  // namespace ormex
