// SPDX-License-Identifier: LGPL-2.1-or-later
// The operations held in the descriptors: each checks its handle and forwards.
#pragma once
#include <ormex/plugin.h>

namespace ormex {

// True when every member that the operations call is set.
bool HostIoUsable(const HostIo& io);

extern "C" {
::Demuxer* ORMEX_CDECL DemuxOpen(HostIo io, uint32_t reserved1, uint32_t reserved2, uint32_t reserved3);
int32_t ORMEX_CDECL DemuxGetBufferSize(::Demuxer* demuxer);
int32_t ORMEX_CDECL DemuxReadPacket(::Demuxer* demuxer, PacketRecord* packet, int32_t mode);
int64_t ORMEX_CDECL DemuxSeek(::Demuxer* demuxer, int64_t target, int32_t mode, int32_t pid);
void ORMEX_CDECL DemuxClose(::Demuxer* demuxer);
ExtraData* ORMEX_CDECL DemuxGetExtraData(::Demuxer* demuxer, int32_t pid);
MediaFileInfo* ORMEX_CDECL GetFileInfo(HostIo io);
}

}  // namespace ormex
