// SPDX-License-Identifier: LGPL-2.1-or-later
/* What a host sees of the plug-in: the two exports, the descriptor arrays
 * they return and the operations held in them. */
#ifndef ORMEX_PLUGIN_H
#define ORMEX_PLUGIN_H

#include "abi.h"
#include "host_io.h"
#include "media_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ORMEX_BUILDING_PLUGIN)
#define ORMEX_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define ORMEX_EXPORT __declspec(dllimport)
#else
#define ORMEX_EXPORT __attribute__((visibility("default")))
#endif

/* The flags word of both descriptors (their fourCC is ORMEX_FOURCC_TS). */
#define ORMEX_DESCRIPTOR_FLAGS 15u

/* Opaque to the host. */
typedef struct Demuxer Demuxer;

/* DemuxReadPacket modes */
#define ORMEX_READ_ALL_PIDS 0 /* every packet with a payload, PAT, PMT and null packets included */
#define ORMEX_READ_ONE_PID 1  /* only packets of PacketRecord.pid, set by the host before the call */
/* DemuxSeek modes: bit 2 seeks by packet index; 0 or bit 0 seeks by time. */
#define ORMEX_SEEK_TIME 1  /* target in 100 ns from the PID's first time stamp */
#define ORMEX_SEEK_INDEX 4 /* target is a packet unit index from the first packet */

/* Results and failure values of the operations. GetFileInfo, DemuxOpen and
 * DemuxGetExtraData fail with a null pointer; DemuxClose has no result. */
#define ORMEX_PACKET_DELIVERED 1 /* DemuxReadPacket: a packet is in the record */
#define ORMEX_PACKET_NONE 0      /* DemuxReadPacket: end of file, failed read, PID of no stream (mode 1), null demuxer */
#define ORMEX_SEEK_FAILED (-1)   /* DemuxSeek: refused (seeking off, unknown mode) or nothing found */
#define ORMEX_SEEK_NULL_DEMUXER 0 /* DemuxSeek on a null demuxer (also a valid index or time stamp) */
#define ORMEX_BUFFER_SIZE_NULL_DEMUXER 0 /* DemuxGetBufferSize on a null demuxer */

/* Null when the file cannot be opened (or the HostIo is incomplete). */
typedef Demuxer*(ORMEX_CDECL* DemuxOpenFn)(HostIo io, uint32_t reserved1, uint32_t reserved2, uint32_t reserved3);
typedef int32_t(ORMEX_CDECL* DemuxGetBufferSizeFn)(Demuxer* demuxer);
typedef int32_t(ORMEX_CDECL* DemuxReadPacketFn)(Demuxer* demuxer, PacketRecord* packet, int32_t mode);
typedef int64_t(ORMEX_CDECL* DemuxSeekFn)(Demuxer* demuxer, int64_t target, int32_t mode, int32_t pid);
typedef void(ORMEX_CDECL* DemuxCloseFn)(Demuxer* demuxer);
/* Null for every codec but VC-1, when nothing is found, or for a null demuxer. */
typedef ExtraData*(ORMEX_CDECL* DemuxGetExtraDataFn)(Demuxer* demuxer, int32_t pid);
/* Null when the file is not a transport stream (or the HostIo is incomplete). */
typedef MediaFileInfo*(ORMEX_CDECL* GetFileInfoFn)(HostIo io);

typedef struct DemuxDescriptor {
  char16_t name[128];
  uint32_t fourCC;
  uint32_t flags;
  DemuxOpenFn open;
  DemuxGetBufferSizeFn getBufferSize;
  DemuxReadPacketFn readPacket;
  DemuxSeekFn seek;
  DemuxCloseFn close;
  DemuxGetExtraDataFn getExtraData;
} DemuxDescriptor;

ORMEX_SIZE(DemuxDescriptor, 288);
ORMEX_OFFSET(DemuxDescriptor, name, 0);
ORMEX_OFFSET(DemuxDescriptor, fourCC, 256);
ORMEX_OFFSET(DemuxDescriptor, flags, 260);
ORMEX_OFFSET(DemuxDescriptor, open, 264);
ORMEX_OFFSET(DemuxDescriptor, getBufferSize, 268);
ORMEX_OFFSET(DemuxDescriptor, readPacket, 272);
ORMEX_OFFSET(DemuxDescriptor, seek, 276);
ORMEX_OFFSET(DemuxDescriptor, close, 280);
ORMEX_OFFSET(DemuxDescriptor, getExtraData, 284);

typedef struct FileInfoDescriptor {
  char16_t name[128];
  uint32_t fourCC;
  char16_t extensions[128];
  uint32_t flags;
  GetFileInfoFn getFileInfo;
} FileInfoDescriptor;

ORMEX_SIZE(FileInfoDescriptor, 524);
ORMEX_OFFSET(FileInfoDescriptor, name, 0);
ORMEX_OFFSET(FileInfoDescriptor, fourCC, 256);
ORMEX_OFFSET(FileInfoDescriptor, extensions, 260);
ORMEX_OFFSET(FileInfoDescriptor, flags, 516);
ORMEX_OFFSET(FileInfoDescriptor, getFileInfo, 520);

/* Each returns a static array of two entries: the filled one, then an
 * all-zero terminator. */
typedef const DemuxDescriptor*(ORMEX_CDECL* GetDemuxInfoArrayFn)(void);
typedef const FileInfoDescriptor*(ORMEX_CDECL* GetFileInfoSupportFn)(void);

ORMEX_EXPORT const DemuxDescriptor* ORMEX_CDECL GetDemuxInfoArray(void);
ORMEX_EXPORT const FileInfoDescriptor* ORMEX_CDECL GetFileInfoSupport(void);

#ifdef __cplusplus
}
#endif
#endif
