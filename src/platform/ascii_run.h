// The length of a run of ASCII bytes, a word or sixteen bytes at a time: names and paths are
// mostly ASCII, and knowing it spares every later look at their bytes.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvex {

// Length of the run of ASCII bytes at the start of [p, end).
inline std::size_t ascii_run_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the byte mask of high bits gives the first non-ASCII byte itself.
  while (end - q >= 16) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    if (high != 0) return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
    q += 16;
  }
#endif
  while (end - q >= 8) {
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    if (word & 0x8080808080808080ULL) break;
    q += 8;
  }
  while (q < end && *q < 0x80) ++q;
  return static_cast<std::size_t>(q - p);
}

}  // namespace quarvex
