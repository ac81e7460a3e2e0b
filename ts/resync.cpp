// SPDX-License-Identifier: LGPL-2.1-or-later
// The resynchronisation of the packet reader. A stretch of junk or zeros can
// be long (a preallocated recording, a partial download), and every unit of
// it is one host read: the search for a confirmed sync byte tests sixteen
// offsets at a time, and the two units alternate between the halves of the
// buffer instead of being moved after every read, so that the work per read
// stays small beside the read itself.
#include "ts/resync.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ts/packet.h"

namespace ormex {

int FirstSyncPair(const uint8_t* a, const uint8_t* b, int from, int to) {
#if defined(__SSE2__)
  if (from >= 0 && from < 16 && to >= 16) {
    // Most units searched hold no pair at all (a hole of zeros, junk): all
    // of them are tested at once before any is located, sixteen offsets to a
    // step from offset 0 (where a host's copy of the unit stored them, so the
    // loads are served from those stores) and the last step ending at to.
    const __m128i sync = _mm_set1_epi8(char(kSyncByte));
    auto pairsAt = [&](int i) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      return unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, sync), _mm_cmpeq_epi8(y, sync))));
    };
    const int last = to - 16;
    const unsigned below = (1u << from) - 1;  // offsets before from, in the first step
    unsigned any = pairsAt(0) & ~below;
    for (int i = 16; i < last; i += 16) any |= pairsAt(i);
    any |= pairsAt(last) & (last < from ? ~((1u << (from - last)) - 1) : ~0u);
    if (any == 0) return to;
    for (int i = 0; i < last; i += 16) {
      const unsigned pairs = pairsAt(i) & (i == 0 ? ~below : ~0u);
      if (pairs != 0) return i + __builtin_ctz(pairs);
    }
    // The last step overlaps the one before it, whose offsets held none.
    const int done = ((last + 15) / 16) * 16;  // the first offset no step before covered
    const int skip = std::max(done, from) - last;
    const unsigned pairs = pairsAt(last) & ~((1u << skip) - 1);
    return pairs != 0 ? last + __builtin_ctz(pairs) : to;
  }
#endif
  for (int i = from; i < to; ++i)
    if (a[i] == kSyncByte && b[i] == kSyncByte) return i;
  return to;
}

bool ResynchroniseUnit(const HostIo& io, uint8_t* buf, int P) {
  // first is the unit searched, second the one read behind it; they are the
  // two halves of buf, in either order.
  uint8_t* first = buf;
  uint8_t* second = buf + P;
  uint8_t saved[kMaxStride];
  bool swapped = false;
  for (;;) {
    const int32_t got = io.read(io.handle, second, P);
    if (got != P) {
      // A short read lands behind the first unit, and the rest of the upper
      // half is the first unit's, as moving it down would have left it.
      const int n = got < 0 ? 0 : got > P ? P : got;
      if (first != buf) {
        std::memcpy(saved, second, size_t(n));
        std::memcpy(buf, first, size_t(P));
        std::memcpy(buf + P, saved, size_t(n));
      } else if (swapped) {
        std::memcpy(buf + P + n, first + n, size_t(P - n));
      }
      return false;
    }
    const int i = FirstSyncPair(first, second, 1, P);
    if (i < P) {
      if (first == buf) {
        std::memmove(buf, buf + i, size_t(P));
      } else {
        // first is buf + P, second is buf: the realigned unit is the tail of
        // first and the head of second; second stays in the upper half.
        std::memcpy(saved, second, size_t(P));
        std::memmove(buf, first + i, size_t(P - i));
        std::memcpy(buf + P - i, saved, size_t(i));
        std::memcpy(buf + P, saved, size_t(P));
      }
      io.seek(io.handle, int64_t(i) - P, 1);
      return true;
    }
    if (IsSync(second)) {
      if (second == buf) std::memcpy(buf + P, buf, size_t(P));
      else std::memcpy(buf, buf + P, size_t(P));
      return true;
    }
    uint8_t* const next = first;
    first = second;
    second = next;
    swapped = true;
  }
}

}  // namespace ormex
