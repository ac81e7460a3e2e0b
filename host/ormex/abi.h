// SPDX-License-Identifier: LGPL-2.1-or-later
/* Calling convention, alignment and assertion helpers shared by every record
 * and function that crosses the plug-in boundary, the media kinds and every
 * FourCC the plug-in stores or compares. Usable from C11 and C++. */
#ifndef ORMEX_ABI_H
#define ORMEX_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ORMEX_EXTERN_C extern "C"
#define ORMEX_ALIGN8 alignas(8)
#define ORMEX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORMEX_EXTERN_C extern
#define ORMEX_ALIGN8 _Alignas(8)
#define ORMEX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
/* Some MSVC C environments have no <uchar.h>; char16_t there is the same
 * 16-bit unsigned type that <uchar.h> declares elsewhere. */
#if defined(__has_include)
#if __has_include(<uchar.h>)
#define ORMEX_HAS_UCHAR_H 1
#endif
#elif !defined(_MSC_VER)
#define ORMEX_HAS_UCHAR_H 1
#endif
#ifdef ORMEX_HAS_UCHAR_H
#include <uchar.h>
#else
typedef uint_least16_t char16_t;
#endif
#endif

/* Every call across the boundary is cdecl, in both directions. */
#if defined(_WIN32)
#define ORMEX_CDECL __cdecl
#elif defined(__i386__)
#define ORMEX_CDECL __attribute__((cdecl))
#else
#define ORMEX_CDECL
#endif

/* Offsets are those of a 32-bit process; doubles and 64-bit integers sit on
 * 8-byte boundaries in both the Linux i386 and the Windows i686 build. */
#define ORMEX_OFFSET(type, field, off) \
  ORMEX_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " must be at offset " #off)
#define ORMEX_SIZE(type, size) ORMEX_STATIC_ASSERT(sizeof(type) == (size), "sizeof(" #type ") must be " #size)

ORMEX_STATIC_ASSERT(sizeof(void*) == 4,
                    "Ormex is a 32-bit plug-in: build the host with -m32 (Linux) or for i686 (Windows)");
ORMEX_STATIC_ASSERT(sizeof(char16_t) == 2, "strings are UTF-16");

/* A FourCC stores its first character in the lowest byte. */
#define ORMEX_FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

/* Every FourCC the plug-in stores or compares. */
#define ORMEX_FOURCC_TS 0x20205354u   /* 'TS  ' the container, in both descriptors and MediaFileInfo */
#define ORMEX_FOURCC_NONE 0x20202020u /* '    ' stream types without a codec (never described) */
#define ORMEX_FOURCC_MP1V 0x5631504Du /* 'MP1V' MPEG-1 video, stream type 0x01 */
#define ORMEX_FOURCC_MP2V 0x5632504Du /* 'MP2V' MPEG-2 video, stream type 0x02 or found in PES headers */
#define ORMEX_FOURCC_MP1A 0x4131504Du /* 'MP1A' stream type 0x03 whatever the layer; layer I found in PES */
#define ORMEX_FOURCC_MP2A 0x4132504Du /* 'MP2A' stream type 0x04 whatever the layer; layer II found in PES */
#define ORMEX_FOURCC_MP3 0x2033504Du  /* 'MP3 ' MPEG audio layer III, only when found in PES headers */
#define ORMEX_FOURCC_TAAC 0x43414154u /* 'TAAC' AAC (ADTS), stream type 0x0F or found in PES */
#define ORMEX_FOURCC_MP4V 0x5634504Du /* 'MP4V' MPEG-4 Visual, stream type 0x10 */
#define ORMEX_FOURCC_T264 0x34363254u /* 'T264' H.264, stream type 0x1B or found in PES */
#define ORMEX_FOURCC_H264 0x34363248u /* 'H264' never stored; compared and treated like 'T264' */
#define ORMEX_FOURCC_TAC3 0x33434154u /* 'TAC3' AC-3 family (0x81, 0x06 + AC-3 descriptor) and E-AC-3 (named so) */
#define ORMEX_FOURCC_AC3 0x20334341u  /* 'AC3 ' replaces 'TAC3' once an AC-3 (not E-AC-3) frame was found */
#define ORMEX_FOURCC_DTS 0x20535444u  /* 'DTS ' DTS, stream type 0x8A or found in PES */
#define ORMEX_FOURCC_TVC1 0x31435654u /* 'TVC1' VC-1, stream type 0xEA or found in PES; has extra data */
#define ORMEX_FOURCC_VC1 0x20314356u  /* 'VC1 ' never stored; compared and treated like 'TVC1' */
#define ORMEX_FOURCC_T265 0x35363254u /* 'T265' HEVC, stream type 0x24 or found in PES */
#define ORMEX_FOURCC_T266 0x36363254u /* 'T266' VVC, stream type 0x33 */
#define ORMEX_FOURCC_LATM 0x4D54414Cu /* 'LATM' AAC in LATM/LOAS, stream type 0x11 */
#define ORMEX_FOURCC_MHM1 0x314D484Du /* 'MHM1' MPEG-H 3D audio (MHAS), stream type 0x2D */
#define ORMEX_FOURCC_AC4 0x20344341u  /* 'AC4 ' AC-4, 0x06 with the AC-4 extension descriptor */
#define ORMEX_FOURCC_OPUS 0x5355504Fu /* 'OPUS' Opus, 0x06 with the 'Opus' registration */
#define ORMEX_FOURCC_DTSH 0x48535444u /* 'DTSH' DTS-HD (HRA, MA, Express): Blu-ray 0x85/0x86/0xA2, DTS-HD descriptor */
#define ORMEX_FOURCC_TRHD 0x44485254u /* 'TRHD' Dolby TrueHD, Blu-ray 0x83 */
#define ORMEX_FOURCC_LPCM 0x4D43504Cu /* 'LPCM' Blu-ray LPCM with its 4-byte header, Blu-ray 0x80 */

ORMEX_STATIC_ASSERT(ORMEX_FOURCC_TS == ORMEX_FOURCC('T', 'S', ' ', ' '), "'TS  '");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_NONE == ORMEX_FOURCC(' ', ' ', ' ', ' '), "'    '");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_MP1V == ORMEX_FOURCC('M', 'P', '1', 'V'), "'MP1V'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_MP2V == ORMEX_FOURCC('M', 'P', '2', 'V'), "'MP2V'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_MP1A == ORMEX_FOURCC('M', 'P', '1', 'A'), "'MP1A'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_MP2A == ORMEX_FOURCC('M', 'P', '2', 'A'), "'MP2A'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_MP3 == ORMEX_FOURCC('M', 'P', '3', ' '), "'MP3 '");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_TAAC == ORMEX_FOURCC('T', 'A', 'A', 'C'), "'TAAC'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_MP4V == ORMEX_FOURCC('M', 'P', '4', 'V'), "'MP4V'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_T264 == ORMEX_FOURCC('T', '2', '6', '4'), "'T264'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_H264 == ORMEX_FOURCC('H', '2', '6', '4'), "'H264'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_TAC3 == ORMEX_FOURCC('T', 'A', 'C', '3'), "'TAC3'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_AC3 == ORMEX_FOURCC('A', 'C', '3', ' '), "'AC3 '");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_DTS == ORMEX_FOURCC('D', 'T', 'S', ' '), "'DTS '");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_TVC1 == ORMEX_FOURCC('T', 'V', 'C', '1'), "'TVC1'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_VC1 == ORMEX_FOURCC('V', 'C', '1', ' '), "'VC1 '");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_T265 == ORMEX_FOURCC('T', '2', '6', '5'), "'T265'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_T266 == ORMEX_FOURCC('T', '2', '6', '6'), "'T266'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_LATM == ORMEX_FOURCC('L', 'A', 'T', 'M'), "'LATM'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_MHM1 == ORMEX_FOURCC('M', 'H', 'M', '1'), "'MHM1'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_AC4 == ORMEX_FOURCC('A', 'C', '4', ' '), "'AC4 '");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_OPUS == ORMEX_FOURCC('O', 'P', 'U', 'S'), "'OPUS'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_DTSH == ORMEX_FOURCC('D', 'T', 'S', 'H'), "'DTSH'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_TRHD == ORMEX_FOURCC('T', 'R', 'H', 'D'), "'TRHD'");
ORMEX_STATIC_ASSERT(ORMEX_FOURCC_LPCM == ORMEX_FOURCC('L', 'P', 'C', 'M'), "'LPCM'");

/* Media kinds, shared by the stream-type table, StreamInfo and PacketRecord. */
enum {
  ORMEX_MEDIA_NONE = 0,             /* PacketRecord only: PAT, PMT, null and other undescribed PIDs */
  ORMEX_MEDIA_PRIVATE_STREAM_2 = 1, /* PacketRecord only: PID 0xBF without a stream */
  ORMEX_MEDIA_VIDEO = 2,            /* a video StreamInfo, or a packet of one */
  ORMEX_MEDIA_AUDIO = 3             /* an audio StreamInfo, or a packet of one */
};

#endif
