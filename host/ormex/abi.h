/* Calling convention, alignment and assertion helpers shared by every record
 * and function that crosses the plug-in boundary. Usable from C11 and C++. */
#ifndef ORMEX_ABI_H
#define ORMEX_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ORMEX_EXTERN_C extern "C"
#define ORMEX_ALIGN8 alignas(8)
#define ORMEX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#include <uchar.h>
#define ORMEX_EXTERN_C extern
#define ORMEX_ALIGN8 _Alignas(8)
#define ORMEX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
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

ORMEX_STATIC_ASSERT(sizeof(void*) == 4, "the plug-in interface is 32-bit");
ORMEX_STATIC_ASSERT(sizeof(char16_t) == 2, "strings are UTF-16");

/* A FourCC stores its first character in the lowest byte. */
#define ORMEX_FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

/* Media kinds, shared by the stream-type table, StreamInfo and PacketRecord. */
enum {
  ORMEX_MEDIA_NONE = 0,
  ORMEX_MEDIA_PRIVATE_STREAM_2 = 1, /* PacketRecord only: PID 0xBF without a stream */
  ORMEX_MEDIA_VIDEO = 2,
  ORMEX_MEDIA_AUDIO = 3
};

#endif
