// SPDX-License-Identifier: LGPL-2.1-or-later
/* The host's I/O callback record and the packet record through which one
 * transport packet reaches the host. */
#ifndef ORMEX_HOST_IO_H
#define ORMEX_HOST_IO_H

#include "abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(ORMEX_CDECL* HostReadFn)(void* handle, void* buffer, int32_t size);
typedef int32_t(ORMEX_CDECL* HostSeekFn)(void* handle, int64_t offset, int32_t origin);
typedef int64_t(ORMEX_CDECL* HostTellFn)(void* handle);
typedef int64_t(ORMEX_CDECL* HostSizeFn)(void* handle);
typedef int32_t(ORMEX_CDECL* HostSetReadModeFn)(void* handle, int32_t mode);

/* HostIo.seek origins (the plug-in uses no other). */
#define ORMEX_ORIGIN_START 0   /* offset counts from the start of the file */
#define ORMEX_ORIGIN_CURRENT 1 /* offset counts from the current position; may be negative */
/* HostIo.seek results */
#define ORMEX_HOST_SEEK_OK 0             /* success, also for a target past the end */
#define ORMEX_HOST_SEEK_BEFORE_START (-1) /* any negative value: a target before the start of the file */
/* The two host read modes the plug-in sets through HostIo.setReadMode. */
#define ORMEX_HOST_SCANNING 0 /* the plug-in jumps through the file (probe, seeks, scans) */
#define ORMEX_HOST_PLAYBACK 1 /* sequential packet reads, set after a successful DemuxOpen */

/* Eight 32-bit words, passed by value. read returns the bytes stored: fewer
 * at the end of the file, 0 at or past it; on an error a short count or a
 * negative value, which the plug-in takes as the end of the file. */
typedef struct HostIo {
  void* handle;
  HostReadFn read;
  HostSeekFn seek;
  HostTellFn tell;
  HostSizeFn size;
  HostSetReadModeFn setReadMode;
  void* hostReserved1;
  void* hostReserved2;
} HostIo;

ORMEX_SIZE(HostIo, 32);
ORMEX_OFFSET(HostIo, handle, 0);
ORMEX_OFFSET(HostIo, read, 4);
ORMEX_OFFSET(HostIo, seek, 8);
ORMEX_OFFSET(HostIo, tell, 12);
ORMEX_OFFSET(HostIo, size, 16);
ORMEX_OFFSET(HostIo, setReadMode, 20);
ORMEX_OFFSET(HostIo, hostReserved1, 24);
ORMEX_OFFSET(HostIo, hostReserved2, 28);

/* PacketRecord.pts and PacketRecord.dts: none in this packet. */
#define ORMEX_NO_TIMESTAMP (-1)

/* Time stamps are 100 ns units, ORMEX_NO_TIMESTAMP for none. */
typedef struct PacketRecord {
  int32_t mediaType;
  int32_t pid;
  uint32_t reserved0[2];
  ORMEX_ALIGN8 int64_t pts;
  ORMEX_ALIGN8 int64_t dts;
  uint8_t* buffer;
  int32_t dataEnd;
  int32_t dataStart;
  int32_t dataLength;
  uint32_t reserved1[2];
} PacketRecord;

ORMEX_SIZE(PacketRecord, 56);
ORMEX_OFFSET(PacketRecord, mediaType, 0);
ORMEX_OFFSET(PacketRecord, pid, 4);
ORMEX_OFFSET(PacketRecord, pts, 16);
ORMEX_OFFSET(PacketRecord, dts, 24);
ORMEX_OFFSET(PacketRecord, buffer, 32);
ORMEX_OFFSET(PacketRecord, dataEnd, 36);
ORMEX_OFFSET(PacketRecord, dataStart, 40);
ORMEX_OFFSET(PacketRecord, dataLength, 44);
ORMEX_OFFSET(PacketRecord, reserved1, 48);

#ifdef __cplusplus
}
#endif
#endif
