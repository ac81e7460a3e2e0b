// Copies whose size is known at compile time, done as 16-byte SSE2 moves.
// Left to itself the compiler may pick a string instruction for such a size,
// whose start-up costs more than copying one packet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ormex::tool {

template <size_t N>
inline void CopyFixed(uint8_t* dst, const uint8_t* src) {
  static_assert(N >= 16, "at least one 16-byte move");
#ifdef __SSE2__
  size_t i = 0;
  for (; i + 16 <= N; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  // The tail as one move that overlaps the last whole one.
  if (i < N)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + N - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + N - 16)));
#else
  std::memcpy(dst, src, N);
#endif
}

}  // namespace ormex::tool
