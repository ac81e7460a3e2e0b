// SPDX-License-Identifier: LGPL-2.1-or-later
/* Media description records and the media description library (Vellum)
 * that allocates, grows and frees them. */
#ifndef ORMEX_MEDIA_INFO_H
#define ORMEX_MEDIA_INFO_H

#include "abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ORMEX_BUILDING_VELLUM)
#define VELLUM_API __declspec(dllexport)
#elif defined(_WIN32)
#define VELLUM_API __declspec(dllimport)
#else
#define VELLUM_API __attribute__((visibility("default")))
#endif

/* StreamInfo.flags: 0, or 3 when the stream's last time stamp was not found. */
#define ORMEX_STREAM_DURATION_ESTIMATED 0x1u /* bit 0: duration is the file's; DemuxOpen turns seeking off */
#define ORMEX_STREAM_FLAGS_ESTIMATED 0x3u    /* the value the probe stores with bit 0 (bit 1 has no meaning) */

/* StreamInfo.codecStatus */
#define ORMEX_CODEC_STATUS_OK 0          /* the codec manager has not given up on the stream */
#define ORMEX_CODEC_STATUS_ABANDONED (-1) /* it gave up: the parameters may be incomplete */

typedef struct StreamInfo {
  uint32_t mediaType;
  uint32_t pid;
  uint32_t fourCC;
  int32_t codecStatus;
  char16_t codecName[64];
  char16_t codecDescription[128];
  ORMEX_ALIGN8 double duration;
  int32_t bitRate;
  uint32_t reserved0;
  /* video parameter block (36 bytes from width) */
  int32_t width;
  int32_t height;
  ORMEX_ALIGN8 double frameRate;
  int32_t frameCount;
  uint8_t videoReserved[16];
  uint32_t flags;
  /* audio parameter block (32 bytes from sampleRate) */
  int32_t sampleRate;
  int32_t channels;
  int32_t bitsPerSample;
  uint32_t audioReserved0;
  ORMEX_ALIGN8 double audioDuration;
  uint8_t audioReserved1[8];
  ORMEX_ALIGN8 int64_t startTime;
  ORMEX_ALIGN8 int64_t startOffset;
  uint8_t reserved1[8];
} StreamInfo;

ORMEX_SIZE(StreamInfo, 512);
ORMEX_OFFSET(StreamInfo, mediaType, 0);
ORMEX_OFFSET(StreamInfo, pid, 4);
ORMEX_OFFSET(StreamInfo, fourCC, 8);
ORMEX_OFFSET(StreamInfo, codecStatus, 12);
ORMEX_OFFSET(StreamInfo, codecName, 16);
ORMEX_OFFSET(StreamInfo, codecDescription, 144);
ORMEX_OFFSET(StreamInfo, duration, 400);
ORMEX_OFFSET(StreamInfo, bitRate, 408);
ORMEX_OFFSET(StreamInfo, width, 416);
ORMEX_OFFSET(StreamInfo, height, 420);
ORMEX_OFFSET(StreamInfo, frameRate, 424);
ORMEX_OFFSET(StreamInfo, frameCount, 432);
ORMEX_OFFSET(StreamInfo, videoReserved, 436);
ORMEX_OFFSET(StreamInfo, flags, 452);
ORMEX_OFFSET(StreamInfo, sampleRate, 456);
ORMEX_OFFSET(StreamInfo, channels, 460);
ORMEX_OFFSET(StreamInfo, bitsPerSample, 464);
ORMEX_OFFSET(StreamInfo, audioDuration, 472);
ORMEX_OFFSET(StreamInfo, startTime, 488);
ORMEX_OFFSET(StreamInfo, startOffset, 496);

/* The blocks handed to the codec manager: StreamInfo.videoParams (offset 416)
 * and StreamInfo.audioParams (offset 456). */
#define ORMEX_STREAM_VIDEO_PARAMS(s) ((void*)&(s)->width)
#define ORMEX_STREAM_AUDIO_PARAMS(s) ((void*)&(s)->sampleRate)
#define ORMEX_VIDEO_PARAMS_SIZE 36
#define ORMEX_AUDIO_PARAMS_SIZE 32

typedef struct SubPicStreamInfo {
  uint32_t mediaType;
  uint32_t pid;
  uint32_t fourCC;
  uint8_t reserved[384];
} SubPicStreamInfo;

ORMEX_SIZE(SubPicStreamInfo, 396);
ORMEX_OFFSET(SubPicStreamInfo, mediaType, 0);
ORMEX_OFFSET(SubPicStreamInfo, pid, 4);
ORMEX_OFFSET(SubPicStreamInfo, fourCC, 8);

typedef struct ProgramInfo {
  uint32_t programNumber;
  uint32_t pmtPid;
  ORMEX_ALIGN8 double duration;
  int32_t bitRate;
  int32_t videoStreamCount;
  int32_t audioStreamCount;
  StreamInfo* videoStreams;
  StreamInfo* audioStreams;
  uint32_t firstAudioPid;
  int32_t subPicStreamCount;
  SubPicStreamInfo* subPicStreams;
} ProgramInfo;

ORMEX_SIZE(ProgramInfo, 48);
ORMEX_OFFSET(ProgramInfo, programNumber, 0);
ORMEX_OFFSET(ProgramInfo, pmtPid, 4);
ORMEX_OFFSET(ProgramInfo, duration, 8);
ORMEX_OFFSET(ProgramInfo, bitRate, 16);
ORMEX_OFFSET(ProgramInfo, videoStreamCount, 20);
ORMEX_OFFSET(ProgramInfo, audioStreamCount, 24);
ORMEX_OFFSET(ProgramInfo, videoStreams, 28);
ORMEX_OFFSET(ProgramInfo, audioStreams, 32);
ORMEX_OFFSET(ProgramInfo, firstAudioPid, 36);
ORMEX_OFFSET(ProgramInfo, subPicStreamCount, 40);
ORMEX_OFFSET(ProgramInfo, subPicStreams, 44);

typedef struct MediaFileInfo {
  uint32_t containerFourCC;
  char16_t formatName[64];
  char16_t formatDescription[128];
  uint32_t reserved0;
  ORMEX_ALIGN8 double duration;
  int32_t bitRate;
  int32_t programCount;
  ProgramInfo* programs;
} MediaFileInfo;

/* The plug-in uses the first 412 bytes; the 8-byte alignment pads to 416. */
ORMEX_STATIC_ASSERT(sizeof(MediaFileInfo) >= 412, "MediaFileInfo holds at least 412 bytes");
ORMEX_OFFSET(MediaFileInfo, containerFourCC, 0);
ORMEX_OFFSET(MediaFileInfo, formatName, 4);
ORMEX_OFFSET(MediaFileInfo, formatDescription, 132);
ORMEX_OFFSET(MediaFileInfo, duration, 392);
ORMEX_OFFSET(MediaFileInfo, bitRate, 400);
ORMEX_OFFSET(MediaFileInfo, programCount, 404);
ORMEX_OFFSET(MediaFileInfo, programs, 408);

typedef struct ExtraData {
  uint8_t* data;
  uint8_t reserved[28];
  uint32_t size;
} ExtraData;

ORMEX_STATIC_ASSERT(sizeof(ExtraData) >= 36, "ExtraData holds at least 36 bytes");
ORMEX_OFFSET(ExtraData, data, 0);
ORMEX_OFFSET(ExtraData, size, 32);

/* Every returned record is zero-filled apart from the values passed in.
 * Adding a program may move the program array; adding a stream may move
 * that program's stream arrays, never the program array. */
VELLUM_API MediaFileInfo* ORMEX_CDECL MFICreate(void);
VELLUM_API ProgramInfo* ORMEX_CDECL MFIAddProgram(MediaFileInfo* info, uint32_t number, uint32_t pmtPid);
/* mediaType 2 appends to the video array, 3 to the audio array; any other
 * media type adds nothing and returns null. */
VELLUM_API StreamInfo* ORMEX_CDECL MFIAddStream(ProgramInfo* program, uint32_t mediaType, uint32_t pid, uint32_t fourCC);
VELLUM_API SubPicStreamInfo* ORMEX_CDECL MFIAddSubPicStream(ProgramInfo* program, uint32_t mediaType, uint32_t pid,
                                                           uint32_t fourCC);
/* Frees the description with all its arrays; null does nothing. */
VELLUM_API void ORMEX_CDECL MFIRelease(MediaFileInfo* info);
VELLUM_API ExtraData* ORMEX_CDECL MallocExtraData(void);
VELLUM_API void* ORMEX_CDECL KdMalloc(uint32_t size);
/* For hosts: frees an ExtraData record and its data block; null does nothing. */
VELLUM_API void ORMEX_CDECL FreeExtraData(ExtraData* extra);

/* The two release functions as a host calls them through pointers: a Windows
 * host takes them with GetProcAddress from the Vellum.dll the plug-in loaded. */
typedef void(ORMEX_CDECL* MFIReleaseFn)(MediaFileInfo* info);
typedef void(ORMEX_CDECL* FreeExtraDataFn)(ExtraData* extra);

#ifdef __cplusplus
}
#endif
#endif
