// SPDX-License-Identifier: LGPL-2.1-or-later
// The two exports and the constant descriptor arrays they return.
#include "plugin/entry.h"

namespace ormex {
namespace {

const DemuxDescriptor kDemuxDescriptors[2] = {
    {u"Transport Stream Demuxer", ORMEX_FOURCC_TS, ORMEX_DESCRIPTOR_FLAGS, &DemuxOpen, &DemuxGetBufferSize,
     &DemuxReadPacket, &DemuxSeek, &DemuxClose, &DemuxGetExtraData},
    {},
};

const FileInfoDescriptor kFileInfoDescriptors[2] = {
    {u"Transport Stream", ORMEX_FOURCC_TS, u".ts;.tp;.trp;.m2ts", ORMEX_DESCRIPTOR_FLAGS, &GetFileInfo},
    {},
};

}  // namespace
}  // namespace ormex

extern "C" {

ORMEX_EXPORT const DemuxDescriptor* ORMEX_CDECL GetDemuxInfoArray(void) { return ormex::kDemuxDescriptors; }

ORMEX_EXPORT const FileInfoDescriptor* ORMEX_CDECL GetFileInfoSupport(void) { return ormex::kFileInfoDescriptors; }

}  // extern "C"
