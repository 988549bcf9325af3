#include "engine/decoding.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvex {

namespace decoding_detail {

// The WHATWG table of Windows-1252; the five unassigned bytes stay C1 controls.
const char16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace decoding_detail

namespace {

// Well-formed UTF-8, allowing only the last sequence to be cut short by the end of the probe.
bool probe_is_utf8(std::string_view probe) {
  const auto* p = reinterpret_cast<const unsigned char*>(probe.data());
  const auto* end = p + probe.size();
  while (p < end) {
    if (*p < 0x80) {
      p += ascii_run_length(p, end);
      continue;
    }
    char32_t cp = 0;
    std::size_t length = 0;
    switch (decoding_detail::utf8_step(p, end, cp, length)) {
      case decoding_detail::Utf8Step::Char: p += length; break;
      case decoding_detail::Utf8Step::Cut: return true;
      case decoding_detail::Utf8Step::Invalid: return false;
    }
  }
  return true;
}

// Counts the pairs of bytes whose first byte is zero and those whose second byte is zero.
void count_pair_zeros(const unsigned char* p, std::size_t pairs, std::size_t& even_zeros,
                      std::size_t& odd_zeros) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes (eight pairs) at a time: bit k of the mask is set when byte k is zero, the
  // even bits being the pairs' first bytes.
  for (; i + 8 <= pairs; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    const auto zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
    even_zeros += static_cast<std::size_t>(std::popcount(zero & 0x5555u));
    odd_zeros += static_cast<std::size_t>(std::popcount(zero & 0xAAAAu));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes (four pairs) at a time; a byte's high bit in `zero` is set exactly when the
    // byte is zero, the first byte of each pair being the lower one of its 16 bits.
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    for (; i + 4 <= pairs; i += 4) {
      std::uint64_t word;
      std::memcpy(&word, p + 2 * i, 8);
      const std::uint64_t zero = ~(((word & LOW7) + LOW7) | word) & ~LOW7;
      // Each mask leaves one bit per 16; the multiplication adds the four into the top 16 bits.
      constexpr std::uint64_t SUM = 0x0001000100010001ULL;
      even_zeros += static_cast<std::size_t>((((zero >> 7) & 0x0001000100010001ULL) * SUM) >> 48);
      odd_zeros += static_cast<std::size_t>((((zero >> 15) & 0x0001000100010001ULL) * SUM) >> 48);
    }
  }
  for (; i < pairs; ++i) {
    even_zeros += p[2 * i] == 0;
    odd_zeros += p[2 * i + 1] == 0;
  }
}

// Counts characters and controls for looks_binary; stops at the first U+0000.
struct BinaryCounter {
  std::size_t characters = 0;
  std::size_t controls = 0;
  bool has_nul = false;

  static bool is_control(char32_t c) {
    if (c < 0x20) return c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D;
    return c >= 0x7F && c <= 0x9F;
  }
  bool accept_char(char32_t c) {
    if (c == 0) { has_nul = true; return true; }
    ++characters;
    if (is_control(c)) ++controls;
    return false;
  }
  bool accept_ascii_run(std::string_view run) {
    if (std::memchr(run.data(), 0, run.size())) {
      has_nul = true;
      return true;
    }
    characters += run.size();
    const auto* p = reinterpret_cast<const unsigned char*>(run.data());
    const auto* end = p + run.size();
#if defined(__SSE2__)
    {
      // Sixteen bytes at a time: each lane of `counts` adds one per control, summed before a
      // lane could pass 255. The bytes are ASCII, so the signed compare orders them rightly.
      const __m128i zero = _mm_setzero_si128();
      __m128i counts = zero;
      int rounds = 0;
      auto flush = [&] {
        const __m128i sums = _mm_sad_epu8(counts, zero);
        controls += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
        counts = zero;
        rounds = 0;
      };
      for (; end - p >= 16; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i below_space = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
        const __m128i allowed = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x09)), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x0A))),
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x0C)), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x0D))));
        const __m128i control =
            _mm_or_si128(_mm_andnot_si128(allowed, below_space), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
        counts = _mm_sub_epi8(counts, control);
        if (++rounds == 255) flush();
      }
      flush();
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      // Eight ASCII bytes at a time: the high bit of each byte of a mask flags one kind of byte,
      // exactly (no byte is above 0x7F here, so no addition carries into the next byte).
      constexpr std::uint64_t ONES = 0x0101010101010101ULL;
      constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
      constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
      auto equal_to = [](std::uint64_t word, unsigned char c) {
        const std::uint64_t x = word ^ (ONES * c);
        return ~(((x & LOW7) + LOW7) | x) & HIGHS;
      };
      for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t below_space = ~(word + ONES * (0x80 - 0x20)) & HIGHS;
        const std::uint64_t allowed = equal_to(word, 0x09) | equal_to(word, 0x0A) | equal_to(word, 0x0C) |
                                      equal_to(word, 0x0D);
        // One high bit per flagged byte: the multiplication adds them up in the top byte.
        const std::uint64_t flagged = (below_space & ~allowed) | equal_to(word, 0x7F);
        controls += static_cast<std::size_t>(((flagged >> 7) * ONES) >> 56);
      }
    }
    for (; p < end; ++p) controls += is_control(*p);
    return false;
  }
};

}  // namespace

DetectedEncoding detect_encoding(std::string_view probe, TextEncoding requested) {
  const bool automatic = requested == TextEncoding::Auto;
  if (probe.starts_with("\xEF\xBB\xBF")) {
    if (automatic || requested == TextEncoding::Utf8) return {TextEncoding::Utf8, 3};
    return {requested, 0};
  }
  if (probe.starts_with("\xFF\xFE")) {
    if (automatic || requested == TextEncoding::Utf16Le) return {TextEncoding::Utf16Le, 2};
    return {requested, 0};
  }
  if (probe.starts_with("\xFE\xFF")) {
    if (automatic || requested == TextEncoding::Utf16Be) return {TextEncoding::Utf16Be, 2};
    return {requested, 0};
  }
  if (!automatic) return {requested, 0};

  // Without a zero byte neither UTF-16 rule can hold (most text): the count is left out.
  if (probe.size() >= 4 && std::memchr(probe.data(), 0, probe.size()) != nullptr) {
    const std::size_t pairs = probe.size() / 2;
    std::size_t even_zeros = 0, odd_zeros = 0;
    count_pair_zeros(reinterpret_cast<const unsigned char*>(probe.data()), pairs, even_zeros, odd_zeros);
    if (10 * even_zeros < pairs && 2 * odd_zeros >= pairs) return {TextEncoding::Utf16Le, 0};
    if (2 * even_zeros >= pairs && 10 * odd_zeros < pairs) return {TextEncoding::Utf16Be, 0};
  }
  return {probe_is_utf8(probe) ? TextEncoding::Utf8 : TextEncoding::Windows1252, 0};
}

bool looks_binary(std::string_view bytes, TextEncoding encoding) {
  // Decoding without the final call leaves an incomplete last sequence out of the count.
  DecoderState state(encoding);
  BinaryCounter counter;
  decode_into_sink(state, bytes, false, counter);
  if (counter.has_nul) return true;
  if (counter.characters == 0) return false;
  return 10 * counter.controls > counter.characters;
}

}  // namespace quarvex
