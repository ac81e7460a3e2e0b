// SPDX-License-Identifier: LGPL-2.1-or-later
// Copies whose size is known at compile time, done as 16-byte SSE2 moves
// written out one after the other. Left to itself the compiler may pick a
// string instruction for such a size, whose start-up costs more than copying
// one packet, or keep a loop whose counting costs as much as the moves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ormex::tool {

#ifdef __SSE2__
namespace detail {

inline void Move16(uint8_t* dst, const uint8_t* src) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
}

template <size_t N, size_t... I>
inline void CopyMoves(uint8_t* dst, const uint8_t* src, std::index_sequence<I...>) {
  constexpr size_t kMoves = sizeof...(I);
  // The last move ends at N; when N is not a multiple of 16 it overlaps the
  // one before it.
  (Move16(dst + (I + 1 < kMoves ? I * 16 : N - 16), src + (I + 1 < kMoves ? I * 16 : N - 16)), ...);
}

}  // namespace detail
#endif

template <size_t N>
inline void CopyFixed(uint8_t* dst, const uint8_t* src) {
  static_assert(N >= 16, "at least one 16-byte move");
#ifdef __SSE2__
  detail::CopyMoves<N>(dst, src, std::make_index_sequence<(N + 15) / 16>());
#else
  std::memcpy(dst, src, N);
#endif
}

}  // namespace ormex::tool
