// Text decoding of file content: encoding detection from the probe, the binary-file heuristic and
// the streaming decoder that hands characters (UTF-8, UTF-16 LE/BE, Windows-1252) to a sink.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/search_options.h"
#include "engine/unicode_text.h"

namespace quarvex {

// The first read of a file, looked at by detect_encoding and looks_binary.
inline constexpr std::size_t CONTENT_PROBE_BYTES = 8192;
// Every later read of a file's content.
inline constexpr std::size_t CONTENT_CHUNK_BYTES = 65536;

struct DetectedEncoding {
  TextEncoding encoding = TextEncoding::Utf8;  // never Auto
  std::size_t mark_length = 0;                 // 0, 2 (UTF-16 mark) or 3 (UTF-8 mark)

  bool operator==(const DetectedEncoding&) const = default;
};

// Settles the encoding of a file from its first bytes and the user's choice.
DetectedEncoding detect_encoding(std::string_view probe, TextEncoding requested);

// True when the bytes (a probe after its mark) look like a binary file rather than text.
bool looks_binary(std::string_view bytes, TextEncoding encoding);

// One decoded stream's carry-over between chunks.
struct DecoderState {
  std::array<unsigned char, 3> pending{};  // a cut UTF-8 prefix, or one odd UTF-16 byte
  std::uint8_t pending_size = 0;
  std::optional<char16_t> held_surrogate;  // a UTF-16 high surrogate waiting for its low half
  TextEncoding encoding = TextEncoding::Utf8;

  DecoderState() = default;
  explicit DecoderState(TextEncoding e) : encoding(e) {}
};

// The general consumer of decoded characters: answers true to stop the decoding.
class CharSink {
 public:
  virtual ~CharSink() = default;
  virtual bool accept_char(char32_t c) = 0;
};

// A sink may also take a run of ASCII characters at once; it answers true when it stopped at one
// of them, exactly as if it had been handed those characters one by one.
template <typename Sink>
concept AsciiRunSink = requires(Sink& sink, std::string_view run) {
  { sink.accept_ascii_run(run) } -> std::same_as<bool>;
};

template <typename Sink>
concept DecoderSink = requires(Sink& sink, char32_t c) {
  { sink.accept_char(c) } -> std::same_as<bool>;
};

// A sink that, while it is idle, can name the next raw byte that may matter to it, so that the
// decoder skips the bytes before it without decoding them. The sink promises that while idle()
// holds, every character it would receive before that byte leaves it unchanged (answering
// continue and staying idle), and that the byte named is ASCII (it decodes to itself in every
// encoding that skips). skips_utf8() and skips_single_byte() tell, for the whole stream, whether
// that promise also covers every character decoded from non-ASCII bytes in UTF-8, respectively
// in Windows-1252.
template <typename Sink>
concept CandidateSink = requires(const Sink& sink, const unsigned char* p) {
  { sink.skips_utf8() } -> std::same_as<bool>;
  { sink.skips_single_byte() } -> std::same_as<bool>;
  { sink.idle() } -> std::same_as<bool>;
  { sink.next_candidate(p, p) } -> std::same_as<const unsigned char*>;
};

// Decodes one chunk of the stream (after its byte-order mark) into the sink. With `is_final` set,
// whatever is still incomplete becomes U+FFFD. Answers true when the sink stopped the decoding.
template <DecoderSink Sink>
bool decode_into_sink(DecoderState& state, std::string_view chunk, bool is_final, Sink& sink);

// ---------------------------------------------------------------------------------------------
// Implementation (in the header so that each sink's calls are inlined into the decoding loop).

namespace decoding_detail {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

extern const char16_t WINDOWS_1252_HIGH[32];  // bytes 0x80-0x9F

template <typename Sink>
inline bool feed_ascii(Sink& sink, const unsigned char* p, std::size_t n) {
  if constexpr (AsciiRunSink<Sink>) {
    return sink.accept_ascii_run(std::string_view(reinterpret_cast<const char*>(p), n));
  } else {
    for (std::size_t i = 0; i < n; ++i)
      if (sink.accept_char(p[i])) return true;
    return false;
  }
}

using quarvex::Utf8Step;
using quarvex::utf8_step;

enum class Sequence { Next, Stop, End };

// Hands the character of the multi-byte sequence at p (*p >= 0x80), or U+FFFD for a maximal
// subpart, to the sink and moves p past it. A sequence cut by `end` is the end of the data: it
// becomes U+FFFD when `is_final`, else it is kept in `state.pending`.
template <typename Sink>
inline Sequence decode_sequence(DecoderState& state, const unsigned char*& p, const unsigned char* end,
                                bool is_final, Sink& sink) {
  char32_t cp = 0;
  std::size_t length = 0;
  switch (utf8_step(p, end, cp, length)) {
    case Utf8Step::Char:
      if (sink.accept_char(cp)) return Sequence::Stop;
      p += length;
      return Sequence::Next;
    case Utf8Step::Invalid:
      if (sink.accept_char(REPLACEMENT)) return Sequence::Stop;
      p += length;
      return Sequence::Next;
    case Utf8Step::Cut:
      break;
  }
  if (is_final) return sink.accept_char(REPLACEMENT) ? Sequence::Stop : Sequence::End;
  std::memcpy(state.pending.data(), p, length);
  state.pending_size = static_cast<std::uint8_t>(length);
  return Sequence::End;
}

// Decodes [p, end) as UTF-8. A sequence cut by `end` becomes U+FFFD when `is_final`, else it is
// stored in `state.pending`. Answers true when the sink stopped.
template <typename Sink>
inline bool decode_utf8_bytes(DecoderState& state, const unsigned char* p, const unsigned char* end,
                              bool is_final, Sink& sink) {
  while (p < end) {
    if (*p < 0x80) {
      const std::size_t n = ascii_run_length(p, end);
      if (feed_ascii(sink, p, n)) return true;
      p += n;
      continue;
    }
    switch (decode_sequence(state, p, end, is_final, sink)) {
      case Sequence::Next: break;
      case Sequence::Stop: return true;
      case Sequence::End: return false;
    }
  }
  return false;
}

// UTF-8 for a sink that skips while idle. Every byte below 0x80 and every lead byte starts a
// sequence of its own (a maximal subpart never holds one past its first byte), so decoding may
// resume at any such byte and still read the same characters.
template <typename Sink>
inline bool decode_utf8_skipping(DecoderState& state, const unsigned char* p, const unsigned char* end,
                                 bool is_final, Sink& sink) {
  while (p < end) {
    if (sink.idle()) {
      const unsigned char* next = sink.next_candidate(p, end);
      if (next == end) {
        // Nothing left matters to the sink but a sequence that the end of the data cuts off,
        // which is carried (or replaced when final) as always: decode from the last byte that
        // starts a sequence, if it is among the last three.
        const unsigned char* floor = end - std::min<std::ptrdiff_t>(end - p, 3);
        for (const unsigned char* q = end; q > floor;) {
          if ((*--q & 0xC0) != 0x80) return decode_utf8_bytes(state, q, end, is_final, sink);
        }
        return false;
      }
      p = next;
    }
    if (*p < 0x80) {
      if (sink.accept_char(*p)) return true;
      ++p;
      continue;
    }
    switch (decode_sequence(state, p, end, is_final, sink)) {
      case Sequence::Next: break;
      case Sequence::Stop: return true;
      case Sequence::End: return false;
    }
  }
  return false;
}

template <typename Sink>
inline bool decode_utf8(DecoderState& state, const unsigned char* p, const unsigned char* end,
                        bool is_final, Sink& sink) {
  if (state.pending_size > 0) {
    // The pending prefix (at most 3 bytes) and at most 3 bytes of the chunk hold every sequence
    // that starts inside the prefix; decode those sequences from a small joined buffer.
    unsigned char joined[6];
    const std::size_t kept = state.pending_size;
    const std::size_t taken = std::min<std::size_t>(3, static_cast<std::size_t>(end - p));
    std::memcpy(joined, state.pending.data(), kept);
    // The final call may bring no chunk at all, and then no bytes to copy from.
    if (taken > 0) std::memcpy(joined + kept, p, taken);
    state.pending_size = 0;
    const unsigned char* q = joined;
    const unsigned char* joined_end = joined + kept + taken;
    while (q < joined + kept) {
      char32_t cp = 0;
      std::size_t length = 0;
      if (*q < 0x80) {
        if (sink.accept_char(*q)) return true;
        ++q;
        continue;
      }
      const Utf8Step step = utf8_step(q, joined_end, cp, length);
      if (step == Utf8Step::Cut) {
        // A sequence is at most 4 bytes, so only a chunk of fewer than 3 bytes can cut it here.
        if (is_final) return sink.accept_char(REPLACEMENT);
        std::memcpy(state.pending.data(), q, length);
        state.pending_size = static_cast<std::uint8_t>(length);
        return false;
      }
      if (sink.accept_char(step == Utf8Step::Char ? cp : REPLACEMENT)) return true;
      q += length;
    }
    p += (q - joined) - kept;
  }
  if constexpr (CandidateSink<Sink>) {
    if (sink.skips_utf8()) return decode_utf8_skipping(state, p, end, is_final, sink);
  }
  return decode_utf8_bytes(state, p, end, is_final, sink);
}

// The leading UTF-16 units of [p, end) that are ASCII (below 0x80), at most `cap` of them, as
// bytes into `out` (room for `cap`); their count. Eight units at a time where SSE2 is there.
inline std::size_t utf16_ascii_units(const unsigned char* p, const unsigned char* end, bool little_endian,
                                     unsigned char* out, std::size_t cap) {
  const std::size_t units = std::min(static_cast<std::size_t>(end - p) / 2, cap);
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  while (units - n >= 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * n));
    if (!little_endian) v = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
    const int ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, not_ascii), _mm_setzero_si128()));
    // Lanes holding a unit of 0x80 or more are packed too, but not counted.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), _mm_packus_epi16(v, v));
    if (ascii != 0xFFFF) return n + static_cast<std::size_t>(std::countr_one(static_cast<unsigned>(ascii))) / 2;
    n += 8;
  }
#endif
  for (; n < units; ++n) {
    const unsigned char low = p[2 * n + (little_endian ? 0 : 1)];
    const unsigned char high = p[2 * n + (little_endian ? 1 : 0)];
    if (high != 0 || low >= 0x80) break;
    out[n] = low;
  }
  return n;
}

template <typename Sink>
inline bool decode_utf16(DecoderState& state, const unsigned char* p, const unsigned char* end,
                         bool is_final, bool little_endian, Sink& sink) {
  auto unit = [little_endian](unsigned char a, unsigned char b) -> char16_t {
    return little_endian ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
  };
  auto take = [&](char16_t u) -> bool {
    if (state.held_surrogate) {
      const char16_t high = *state.held_surrogate;
      state.held_surrogate.reset();
      if (u >= 0xDC00 && u <= 0xDFFF)
        return sink.accept_char(0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(u) - 0xDC00));
      if (sink.accept_char(REPLACEMENT)) return true;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      state.held_surrogate = u;
      return false;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return sink.accept_char(REPLACEMENT);
    return sink.accept_char(u);
  };
  if (state.pending_size > 0 && p < end) {
    const unsigned char first = state.pending[0];
    state.pending_size = 0;
    if (take(unit(first, *p++))) return true;
  }
  // Runs of ASCII units go to the sink as ASCII runs, as UTF-8 text does.
  std::array<unsigned char, 256> ascii;
  while (end - p >= 2) {
    if (!state.held_surrogate) {
      const std::size_t n = utf16_ascii_units(p, end, little_endian, ascii.data(), ascii.size());
      if (n > 0) {
        if (feed_ascii(sink, ascii.data(), n)) return true;
        p += 2 * n;
        continue;
      }
    }
    if (take(unit(p[0], p[1]))) return true;
    p += 2;
  }
  const bool odd = p < end || state.pending_size > 0;
  if (is_final) {
    if (state.held_surrogate) {
      state.held_surrogate.reset();
      if (sink.accept_char(REPLACEMENT)) return true;
    }
    if (odd) {
      state.pending_size = 0;
      return sink.accept_char(REPLACEMENT);
    }
    return false;
  }
  if (p < end) {
    state.pending[0] = *p;
    state.pending_size = 1;
  }
  return false;
}

template <typename Sink>
inline bool decode_windows_1252(const unsigned char* p, const unsigned char* end, Sink& sink) {
  if constexpr (CandidateSink<Sink>) {
    if (sink.skips_single_byte()) {
      while (p < end) {
        if (sink.idle()) {
          p = sink.next_candidate(p, end);
          if (p == end) return false;
        }
        const unsigned char b = *p++;
        if (sink.accept_char(b < 0x80 ? char32_t(b) : b < 0xA0 ? WINDOWS_1252_HIGH[b - 0x80] : char32_t(b)))
          return true;
      }
      return false;
    }
  }
  while (p < end) {
    if (*p < 0x80) {
      const std::size_t n = ascii_run_length(p, end);
      if (feed_ascii(sink, p, n)) return true;
      p += n;
      continue;
    }
    const unsigned char b = *p++;
    const char32_t c = b < 0xA0 ? WINDOWS_1252_HIGH[b - 0x80] : char32_t(b);
    if (sink.accept_char(c)) return true;
  }
  return false;
}

}  // namespace decoding_detail

template <DecoderSink Sink>
bool decode_into_sink(DecoderState& state, std::string_view chunk, bool is_final, Sink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const auto* end = p + chunk.size();
  switch (state.encoding) {
    case TextEncoding::Utf16Le:
      return decoding_detail::decode_utf16(state, p, end, is_final, true, sink);
    case TextEncoding::Utf16Be:
      return decoding_detail::decode_utf16(state, p, end, is_final, false, sink);
    case TextEncoding::Windows1252:
      return decoding_detail::decode_windows_1252(p, end, sink);
    case TextEncoding::Auto:
    case TextEncoding::Utf8:
      break;
  }
  return decoding_detail::decode_utf8(state, p, end, is_final, sink);
}

}  // namespace quarvex
