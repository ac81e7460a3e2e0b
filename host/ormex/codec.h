// SPDX-License-Identifier: LGPL-2.1-or-later
/* The codec manager (Torvan) and the log sink (Kd_Log). On Windows the
 * plug-in imports them by ordinal only: Torvan 200 (video), 201 (audio),
 * Kd_Log 1; on Linux they carry the names below. */
#ifndef ORMEX_CODEC_H
#define ORMEX_CODEC_H

#include "abi.h"
#include "host_io.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ORMEX_BUILDING_TORVAN)
#define TORVAN_API __declspec(dllexport)
#elif defined(_WIN32)
#define TORVAN_API __declspec(dllimport)
#else
#define TORVAN_API __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && defined(ORMEX_BUILDING_KDLOG)
#define KDLOG_API __declspec(dllexport)
#elif defined(_WIN32)
#define KDLOG_API __declspec(dllimport)
#else
#define KDLOG_API __attribute__((visibility("default")))
#endif

/* CodecState.phase */
#define ORMEX_CODEC_INSPECTING 1u
#define ORMEX_CODEC_FINISHING 2u

/* Three words per PID, kept by the probe. codecContext belongs to the codec
 * manager; the final call (phase 2) releases whatever it refers to. */
typedef struct CodecState {
  uint32_t phase;
  uint32_t codecContext;
  uint32_t fourCC;
} CodecState;

ORMEX_SIZE(CodecState, 12);
ORMEX_OFFSET(CodecState, phase, 0);
ORMEX_OFFSET(CodecState, codecContext, 4);
ORMEX_OFFSET(CodecState, fourCC, 8);

/* Layout of the parameter blocks inside StreamInfo (offsets 416 and 456). */
typedef struct VideoParams {
  int32_t width;
  int32_t height;
  ORMEX_ALIGN8 double frameRate;
  int32_t frameCount;
} VideoParams;
ORMEX_OFFSET(VideoParams, width, 0);
ORMEX_OFFSET(VideoParams, height, 4);
ORMEX_OFFSET(VideoParams, frameRate, 8);
ORMEX_OFFSET(VideoParams, frameCount, 16);

typedef struct AudioParams {
  int32_t sampleRate;
  int32_t channels;
  int32_t bitsPerSample;
  uint32_t reserved0;
  ORMEX_ALIGN8 double audioDuration;
} AudioParams;
ORMEX_OFFSET(AudioParams, sampleRate, 0);
ORMEX_OFFSET(AudioParams, channels, 4);
ORMEX_OFFSET(AudioParams, bitsPerSample, 8);
ORMEX_OFFSET(AudioParams, audioDuration, 16);

/* Inspection call: (StreamInfo.fourCC, packet, state or null, parameter
 * block, &StreamInfo.bitRate, 0). Final call: (CodecState.fourCC, null,
 * state, null, null, 0). -1 from an inspection call abandons the stream. */
typedef int32_t(ORMEX_CDECL* CodecInspectFn)(uint32_t fourCC, PacketRecord* packet, CodecState* state, void* params,
                                             int32_t* bitRate, uint32_t reserved);

TORVAN_API int32_t ORMEX_CDECL TorvanInspectVideo(uint32_t fourCC, PacketRecord* packet, CodecState* state,
                                                  void* params, int32_t* bitRate, uint32_t reserved);
TORVAN_API int32_t ORMEX_CDECL TorvanInspectAudio(uint32_t fourCC, PacketRecord* packet, CodecState* state,
                                                  void* params, int32_t* bitRate, uint32_t reserved);

/* One NUL-terminated UTF-16 message. */
KDLOG_API void ORMEX_CDECL KdLogWrite(const char16_t* text);

#ifdef __cplusplus
}
#endif
#endif
