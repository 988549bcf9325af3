#include "engine/content_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "engine/unicode_text.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

#if defined(__x86_64__)
// What the candidate scan tests at each position: the byte folding to the first character and,
// with `pair`, the byte after it folding to the second (or, with `second_from_non_ascii`, any
// non-ASCII byte there).
struct CandidatePair {
  char first;
  bool fold_first;
  bool pair;
  char second;
  bool fold_second;
  bool second_from_non_ascii;
};

bool avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The SSE2 scan's tests, thirty-two positions at a time, on a processor that has AVX2 (chosen
// when the program runs). Stops at the first candidate (`found`) or where fewer than 33 bytes
// are left.
__attribute__((target("avx2"))) const char* candidate_scan_avx2(const char* p, const char* end,
                                                                 const CandidatePair& c, bool& found) {
  const __m256i first_case = _mm256_set1_epi8(c.fold_first ? 0x20 : 0);
  const __m256i first_char = _mm256_set1_epi8(c.first);
  const __m256i second_case = _mm256_set1_epi8(c.fold_second ? 0x20 : 0);
  const __m256i second_char = _mm256_set1_epi8(c.second);
  while (end - p >= 33) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    auto hits = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(here, first_case), first_char)));
    if (hits && c.pair) {
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      auto seconds = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(next, second_case), second_char)));
      if (c.second_from_non_ascii) seconds |= static_cast<unsigned>(_mm256_movemask_epi8(next));
      hits &= seconds;
    }
    if (hits) {
      found = true;
      return p + std::countr_zero(hits);
    }
    p += 32;
  }
  return p;
}
#endif

// Text mode: the folded characters stream through a Knuth-Morris-Pratt automaton; with whole
// words, a ring of word flags over the last n + 1 characters tests the match's left edge and a
// pending match waits for a non-word character (or the end) on its right.
class LiteralMatcher final : public CharSink {
 public:
  explicit LiteralMatcher(const ContentQuery& query)
      : chars_(query.literal_chars.data()),
        failure_(query.kmp_failure.data()),
        n_(query.literal_chars.size()),
        case_sensitive_(query.case_sensitive),
        whole_words_(query.whole_words) {
    if (whole_words_) ring_.assign(n_ + 1, 0);
    // Without whole words, an idle matcher (nothing matched so far) is changed only by a
    // character that folds to the pattern's first one. When that is ASCII, only its own byte
    // (or the other case of a letter) can bring it, except that U+0130 and the Kelvin sign fold
    // to i and k: those two keep UTF-8 from being skipped.
    skips_single_byte_ = !whole_words_ && chars_[0] < 0x80;
    skips_utf8_ = skips_single_byte_ && (case_sensitive_ || (chars_[0] != 'i' && chars_[0] != 'k'));
  }

  bool skips_utf8() const { return skips_utf8_; }
  bool skips_single_byte() const { return skips_single_byte_; }
  bool idle() const { return state_ == 0 && !pending_; }

  // The first byte in [p, end) that decodes to a character folding to the pattern's first one.
  const unsigned char* next_candidate(const unsigned char* p, const unsigned char* end) const {
    const auto* from = reinterpret_cast<const char*>(p);
    return reinterpret_cast<const unsigned char*>(
        find_first_candidate(from, reinterpret_cast<const char*>(end)));
  }

  bool accept_char(char32_t c) override {
    if (c >= 0x80 && state_ == 0 && !pending_ && !whole_words_ && chars_[0] < 0x80 &&
        (case_sensitive_ || (c != 0x0130 && c != 0x212A))) {
      // With nothing matched so far, a non-ASCII character that cannot fold to the pattern's
      // ASCII first character (only U+0130 and the Kelvin sign fold into ASCII) changes nothing.
      ++chars_seen_;
      return false;
    }
    if (case_sensitive_) return step(c);
    char32_t folded[3];
    const std::size_t count = fold_lower_char(c, folded);
    for (std::size_t i = 0; i < count; ++i)
      if (step(folded[i])) return true;
    return false;
  }

  bool accept_ascii_run(std::string_view run) {
    const char* p = run.data();
    const char* end = p + run.size();
    while (p < end) {
      if (state_ == 0 && !pending_) {
        // With nothing matched so far, characters other than the pattern's first cannot change
        // the automaton: skip them, keeping only the count and the ring up to date.
        const char* next = find_first_candidate(p, end);
        if (next != p) {
          skip(p, next);
          p = next;
          if (p == end) break;
        }
      }
      char32_t c = static_cast<unsigned char>(*p++);
      if (!case_sensitive_ && c >= 'A' && c <= 'Z') c += 32;
      if (step(c)) return true;
    }
    return false;
  }

  bool matched() const { return matched_ || pending_; }

 private:
  bool step(char32_t c) {
    const bool word = whole_words_ && is_word_char_fast(c);
    if (pending_ && !word) {
      matched_ = true;
      return true;
    }
    pending_ = false;
    while (state_ > 0 && c != chars_[state_]) state_ = failure_[state_ - 1];
    if (c == chars_[state_]) ++state_;
    if (state_ == n_) {
      state_ = failure_[n_ - 1];
      if (!whole_words_) {
        matched_ = true;
        return true;
      }
      // The character just before the match sits n positions back: one after this one's slot.
      const std::size_t before = ring_pos_ + 1 == n_ + 1 ? 0 : ring_pos_ + 1;
      pending_ = chars_seen_ < n_ || !ring_[before];
    }
    if (whole_words_) {
      ring_[ring_pos_] = word;
      ring_pos_ = ring_pos_ + 1 == n_ + 1 ? 0 : ring_pos_ + 1;
    }
    ++chars_seen_;
    return false;
  }

  // The first position in [p, end) where a match may begin: its byte folds to the pattern's
  // first character and the byte after it (when there is one before `end`) may begin a character
  // folding to the second. Skipping a position whose second byte cannot is exact: the automaton
  // would fall back to where it stood. Only called with an ASCII first character.
  const char* find_first_candidate(const char* p, const char* end) const {
    const char32_t first = chars_[0];
    if (first >= 0x80) return end;
    const bool fold_first = !case_sensitive_ && first >= 'a' && first <= 'z';
    // No second character to test, or one no byte pair can show: the first alone decides.
    const bool pair = n_ >= 2 && chars_[1] < 0x80;
    const char32_t second = pair ? chars_[1] : 0;
    const bool fold_second = pair && !case_sensitive_ && second >= 'a' && second <= 'z';
    // U+0130 and the Kelvin sign fold to i and k: a non-ASCII byte may begin them.
    const bool second_from_non_ascii = pair && !case_sensitive_ && (second == 'i' || second == 'k');
    if (!fold_first && !pair) {
      const void* hit = std::memchr(p, static_cast<int>(first), static_cast<std::size_t>(end - p));
      return hit ? static_cast<const char*>(hit) : end;
    }
#if defined(__x86_64__)
    if (avx2_available()) {
      bool found = false;
      p = candidate_scan_avx2(p, end, CandidatePair{static_cast<char>(first), fold_first, pair, static_cast<char>(second),
                                                    fold_second, second_from_non_ascii},
                              found);
      if (found) return p;
    }
#endif
#if defined(__SSE2__)
    {
      // Sixteen positions at a time, the same tests as below (a non-ASCII byte has its top bit,
      // so no OR with 0x20 makes it equal an ASCII character).
      const __m128i first_case = _mm_set1_epi8(fold_first ? 0x20 : 0);
      const __m128i first_char = _mm_set1_epi8(static_cast<char>(first));
      const __m128i second_case = _mm_set1_epi8(fold_second ? 0x20 : 0);
      const __m128i second_char = _mm_set1_epi8(static_cast<char>(second));
      while (end - p >= 17) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(here, first_case), first_char)));
        if (hits && pair) {
          const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
          unsigned seconds = static_cast<unsigned>(
              _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(next, second_case), second_char)));
          if (second_from_non_ascii) seconds |= static_cast<unsigned>(_mm_movemask_epi8(next));
          hits &= seconds;
        }
        if (hits) return p + std::countr_zero(hits);
        p += 16;
      }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t ONES = 0x0101010101010101ULL;
      constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
      constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
      // The high bit of each byte of `word` that folds to `c` (exact per byte: for a letter,
      // b | 0x20 equals it for exactly its two cases).
      auto folding_to = [](std::uint64_t word, char32_t c, bool fold) {
        if (fold) word |= ONES * 0x20;
        const std::uint64_t x = word ^ (ONES * c);
        return ~(((x & LOW7) + LOW7) | x) & HIGHS;
      };
      while (end - p >= 9) {
        std::uint64_t word, next;
        std::memcpy(&word, p, 8);
        std::uint64_t hits = folding_to(word, first, fold_first);
        if (hits && pair) {
          std::memcpy(&next, p + 1, 8);
          std::uint64_t seconds = folding_to(next, second, fold_second);
          if (second_from_non_ascii) seconds |= next & HIGHS;
          hits &= seconds;
        }
        if (hits) return p + (std::countr_zero(hits) >> 3);
        p += 8;
      }
    }
    auto folds_to = [](unsigned char b, char32_t c, bool fold) { return (fold ? (b | 0x20) : b) == c; };
    for (; p < end; ++p) {
      if (!folds_to(static_cast<unsigned char>(*p), first, fold_first)) continue;
      if (!pair || p + 1 == end) return p;
      const auto b = static_cast<unsigned char>(p[1]);
      if (folds_to(b, second, fold_second) || (second_from_non_ascii && b >= 0x80)) return p;
    }
    return end;
  }

  void skip(const char* from, const char* to) {
    const auto count = static_cast<std::size_t>(to - from);
    if (whole_words_) {
      const std::size_t size = n_ + 1;
      const std::size_t kept = std::min(count, size);
      std::size_t pos = (ring_pos_ + (count - kept)) % size;
      for (const char* q = to - kept; q < to; ++q) {
        ring_[pos] = content_detail::ASCII_WORD[static_cast<unsigned char>(*q)];
        pos = pos + 1 == size ? 0 : pos + 1;
      }
      ring_pos_ = pos;
    }
    chars_seen_ += count;
  }

  const char32_t* chars_;
  const std::size_t* failure_;
  std::size_t n_;
  bool case_sensitive_;
  bool whole_words_;
  std::vector<unsigned char> ring_;
  std::size_t ring_pos_ = 0;  // chars_seen_ mod (n + 1)
  std::size_t state_ = 0;
  std::uint64_t chars_seen_ = 0;
  bool pending_ = false;
  bool matched_ = false;
  bool skips_single_byte_ = false;
  bool skips_utf8_ = false;
};

// RegEx mode: the text gathers in a block of whole lines (and the start of the line still open),
// which is searched at the end of every chunk read. With a literal that every match holds, only
// the lines holding it go to the expression; the others cannot match. Lines are tested in file
// order, and the answer is that of the first line that matches, fails or overflows, exactly as
// when every line is tested the moment its line feed arrives.
//
// The bytes of a UTF-8 or Windows-1252 file go into the block as they are read, undecoded: a
// line feed byte is always a line's end, a CR at a line's end is the same byte either way, and
// decoding a line alone gives the characters that decoding the whole file gives it. So only a
// line that is tested is decoded, and only when it is not plain already (well-formed UTF-8;
// ASCII in Windows-1252). Decoding makes a line at most three times longer (one U+FFFD of three
// bytes for each ill-formed byte, a three-byte character for a Windows-1252 byte), so only a
// line of more than a third of the limit is measured decoded. A literal is looked for among the
// undecoded bytes, where it shows exactly where the decoded text holds it: in UTF-8 when it is
// whole characters other than U+FFFD, in Windows-1252 when it is ASCII. UTF-16 files are decoded
// into the block character by character.
class LineRegexMatcher final : public CharSink {
 public:
  LineRegexMatcher(const LineRegex& regex, const std::atomic<bool>& cancel, TextEncoding encoding,
                   std::size_t limit = MAX_REGEX_LINE_BYTES)
      : regex_(regex), literal_(regex.required_literal()), cancel_(cancel), limit_(limit) {
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::Auto) raw_ = Raw::Utf8;
    if (encoding == TextEncoding::Windows1252) raw_ = Raw::Windows1252;
    if (literal_ && raw_ == Raw::Utf8 &&
        (!is_valid_utf8(literal_->bytes) || literal_->bytes.find("\xEF\xBF\xBD") != std::string::npos))
      literal_ = nullptr;
    if (literal_ && raw_ == Raw::Windows1252 &&
        std::any_of(literal_->bytes.begin(), literal_->bytes.end(), [](char c) { return c & 0x80; }))
      literal_ = nullptr;
  }

  bool raw() const { return raw_ != Raw::None; }

  bool accept_char(char32_t c) override {
    if (c == '\n') {
      block_.push_back('\n');
      complete_ = block_.size();
      return false;
    }
    const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (open_length() + length > limit_) return overflow(complete_);
    if (length == 1) block_.push_back(static_cast<char>(c));
    else append_utf8(block_, c);
    return false;
  }

  bool accept_ascii_run(std::string_view run) { return accept_text(run); }

  // Text in the block's own form (decoded characters; undecoded bytes for a raw block).
  bool accept_text(std::string_view text) {
    const auto* lf = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    if (!lf) {
      if (open_length() + text.size() > limit_) return overflow(complete_);
      block_.append(text);
      return false;
    }
    // Lines between two line feeds of the text are shorter than the text; only the first line
    // continues one already open.
    if (text.size() > (raw() ? limit_ / 3 : limit_)) return accept_text_by_line(text);
    const auto first = static_cast<std::size_t>(lf - text.data());
    if (!line_fits(complete_, open_length() + first, text.substr(0, first))) return overflow(complete_);
    const auto* last = static_cast<const char*>(memrchr(text.data(), '\n', text.size()));
    const std::size_t base = block_.size();
    block_.append(text);
    complete_ = base + static_cast<std::size_t>(last - text.data()) + 1;
    return false;
  }

  // The end of one chunk: the whole lines gathered so far are searched.
  bool end_of_chunk() { return search_lines(complete_); }

  // A raw block's next chunk, searched at once: its whole lines after the first are searched
  // where they are read, and only the first (which ends the line open) and the last open one
  // are kept in the block.
  bool accept_chunk(std::string_view chunk) {
    const auto* lf = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
    if (!lf || chunk.size() > limit_ / 3) return accept_text(chunk) || end_of_chunk();
    const auto first = static_cast<std::size_t>(lf - chunk.data()) + 1;
    if (accept_text(chunk.substr(0, first)) || end_of_chunk()) return true;
    const auto* last = static_cast<const char*>(memrchr(chunk.data(), '\n', chunk.size()));
    const auto whole = static_cast<std::size_t>(last - chunk.data()) + 1;
    if (search(chunk.substr(first, whole - first))) return true;
    block_.append(chunk.substr(whole));
    return false;
  }

  // After the last character: a last line without a line feed is tested as it is.
  void finish() {
    if (matched_ || overflowed_ || error_) return;
    if (search_lines(complete_)) return;
    if (block_.empty()) return;
    const std::string_view last = block_;
    if (!line_fits(0, last.size(), std::string_view())) {
      overflowed_ = true;
      return;
    }
    if (literal_ && find_required_literal(*literal_, last) == std::string_view::npos) return;
    test(last);
  }

  Result<bool> answer() const {
    if (overflowed_) return fail(REGEX_LINE_TOO_LONG);
    if (error_) return fail("RegEx content search: " + *error_);
    return matched_;
  }

 private:
  std::size_t open_length() const { return block_.size() - complete_; }

  // Whether the line that starts at `start` in the block and is `length` bytes long once `tail`
  // (not yet in the block) is added stays within the limit once decoded.
  bool line_fits(std::size_t start, std::size_t length, std::string_view tail) const {
    if (length > limit_) return false;
    if (!raw() || length <= limit_ / 3) return true;
    const std::string line = block_.substr(start) + std::string(tail);
    std::string decoded;
    return decode_line(line, decoded).size() <= limit_;
  }

  // The line's text as UTF-8: itself when it is plain, else decoded into `decoded`.
  std::string_view decode_line(std::string_view line, std::string& decoded) const {
    if (plain(line)) return line;
    if (raw_ == Raw::Utf8) {
      decoded = lossy_utf8(line);
      return decoded;
    }
    decoded.reserve(line.size() * 2);
    for (const char c : line) {
      const auto b = static_cast<unsigned char>(c);
      append_utf8(decoded, b >= 0x80 && b < 0xA0 ? char32_t(decoding_detail::WINDOWS_1252_HIGH[b - 0x80]) : char32_t(b));
    }
    return decoded;
  }

  bool accept_text_by_line(std::string_view text) {
    while (!text.empty()) {
      const std::size_t lf = text.find('\n');
      if (lf == std::string_view::npos) {
        if (open_length() + text.size() > limit_) return overflow(complete_);
        block_.append(text);
        return false;
      }
      if (!line_fits(complete_, open_length() + lf, text.substr(0, lf))) return overflow(complete_);
      block_.append(text.substr(0, lf + 1));
      complete_ = block_.size();
      text.remove_prefix(lf + 1);
    }
    return false;
  }

  // The line starting at `line_start` passes the limit: the whole lines before it come first.
  bool overflow(std::size_t line_start) {
    if (search_lines(line_start)) return true;
    overflowed_ = true;
    return true;
  }

  // Tests the whole lines in the first `size` bytes of the block and drops them.
  bool search_lines(std::size_t size) {
    if (search(std::string_view(block_.data(), size))) return true;
    block_.erase(0, size);
    complete_ -= size;
    return false;
  }

  // Tests whole lines (each ending in a line feed) in order: with a literal, only those that
  // hold it. Answers stop on a match or a failure.
  bool search(std::string_view lines) {
    std::size_t pos = 0;
    auto line_around = [&](std::size_t at) {
      // The line holding offset `at`, where the search went on from `pos`; `pos` moves past it.
      const void* before = memrchr(lines.data() + pos, '\n', at - pos);
      const std::size_t start =
          before ? static_cast<std::size_t>(static_cast<const char*>(before) - lines.data()) + 1 : pos;
      const std::size_t end = lines.find('\n', at);
      std::string_view haystack = lines.substr(start, end - start);
      if (!haystack.empty() && haystack.back() == '\r') haystack.remove_suffix(1);
      pos = end + 1;
      return haystack;
    };
    if (!literal_ && regex_.matches_within_a_line() && !lines.empty() && plain(lines)) {
      // One scan over the lines finds the first that can match. Its attempts stay inside their
      // lines, so the lines it passes over have no match.
      while (pos < lines.size()) {
        auto scan = regex_.scan_lines(lines, pos, &cancel_);
        if (!scan) {
          if (!cancelled(cancel_)) error_ = scan.error();
          return true;
        }
        if (scan->stop == LineRegex::LineScan::Stop::Unknown) break;
        if (scan->stop == LineRegex::LineScan::Stop::Passed) {
          pos = scan->at;
          continue;
        }
        // (An empty match at the very end belongs to the line after these.)
        if (scan->at >= lines.size()) return false;
        if (test(line_around(scan->at))) return true;
      }
    }
    while (pos < lines.size()) {
      std::size_t at = pos;
      if (literal_) {
        const std::size_t hit = find_required_literal(*literal_, lines.substr(pos));
        if (hit == std::string_view::npos) break;
        at = pos + hit;
      }
      if (test(line_around(at))) return true;
    }
    return false;
  }

  // Whether text of the block (a line or whole lines) is already the text the expression sees.
  bool plain(std::string_view text) const {
    if (raw_ == Raw::Utf8) return is_valid_utf8(text);
    if (raw_ == Raw::Windows1252) {
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      return ascii_run_length(p, p + text.size()) == text.size();
    }
    return true;
  }

  // Each line gets the answer the expression's engine gives it alone. The cancel flag is read
  // during the test too, so a long line does not hold up a stop.
  bool test(std::string_view haystack) {
    std::string decoded;
    haystack = decode_line(haystack, decoded);
    auto found = regex_.is_match(haystack, &cancel_);
    if (!found) {
      // A cancelled test is no error; the caller sees the flag.
      if (!cancelled(cancel_)) error_ = found.error();
      return true;
    }
    matched_ = *found;
    return matched_;
  }

  const LineRegex& regex_;
  const RequiredLiteral* literal_;
  const std::atomic<bool>& cancel_;
  std::size_t limit_;
  enum class Raw { None, Utf8, Windows1252 };
  Raw raw_ = Raw::None;
  std::string block_;          // whole lines up to `complete_`, then the open line
  std::size_t complete_ = 0;   // just past the block's last line feed
  bool matched_ = false;
  bool overflowed_ = false;
  std::optional<std::string> error_;
};

template <typename Sink>
concept BlockSink = requires(Sink& sink, std::string_view text) {
  { sink.raw() } -> std::same_as<bool>;
  { sink.accept_text(text) } -> std::same_as<bool>;
  { sink.end_of_chunk() } -> std::same_as<bool>;
  { sink.accept_chunk(text) } -> std::same_as<bool>;
};

// Hands one chunk to the sink: decoded, or as it stands to a sink that takes UTF-8 undecoded
// (which then also settles what the end of the file cuts off).
template <typename Sink>
bool decode_chunk(DecoderState& state, std::string_view chunk, bool is_final, Sink& sink) {
  if constexpr (BlockSink<Sink>) {
    if (sink.raw()) return (!chunk.empty() && sink.accept_chunk(chunk)) || sink.end_of_chunk();
    return decode_into_sink(state, chunk, is_final, sink) || sink.end_of_chunk();
  } else {
    return decode_into_sink(state, chunk, is_final, sink);
  }
}

Result<bool> read_error(const OsError& error) { return fail(error.text()); }

// Read buffers kept per thread: a search reads one file after another, and taking 64 KiB from
// the allocator for each file (which hands it back to the system as often) costs more than
// reading a small file. Bytes are only ever handed on from the part just read into a buffer, so
// nothing of one file reaches the next. Slot 0 holds the probe, slot 1 the chunks or blocks.
char* read_buffer(std::size_t slot, std::size_t size) {
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  thread_local Buffer buffers[2];
  Buffer& buffer = buffers[slot];
  if (buffer.size < size) {
    buffer.data = std::make_unique_for_overwrite<char[]>(size);
    buffer.size = size;
  }
  return buffer.data.get();
}

Result<bool> match_hex(const HexPattern& pattern, const ContentReader& read,
                       const std::atomic<bool>& cancel, std::size_t chunk) {
  const std::size_t overlap = pattern.byte_count - 1;
  char* const buffer = read_buffer(1, overlap + chunk);
  std::size_t filled = 0;
  for (;;) {
    if (cancelled(cancel)) return false;
    const ReadOutcome r = read(buffer + filled, chunk);
    if (r.error) return read_error(*r.error);
    if (r.count == 0) return false;
    filled += r.count;
    if (find_hex_match(pattern, std::string_view(buffer, filled))) return !cancelled(cancel);
    const std::size_t keep = std::min(filled, overlap);
    std::memmove(buffer, buffer + filled - keep, keep);
    filled = keep;
  }
}

// Feeds the probe and then the rest of the file to the sink. Answers whether the sink stopped
// (false also when cancelled before a read; the caller looks at the flag), a failure for a read
// error.
template <typename Sink>
Result<bool> feed_decoded(Sink& sink, TextEncoding encoding, std::string_view body, bool probe_full,
                          const ContentReader& read, const std::atomic<bool>& cancel,
                          std::size_t chunk) {
  DecoderState state(encoding);
  if (decode_chunk(state, body, false, sink)) return true;
  if (probe_full) {
    char* const buffer = read_buffer(1, chunk);
    for (;;) {
      if (cancelled(cancel)) return false;
      const ReadOutcome r = read(buffer, chunk);
      if (r.error) return read_error(*r.error);
      if (r.count == 0) break;
      if (decode_chunk(state, std::string_view(buffer, r.count), false, sink)) return true;
    }
  }
  return decode_chunk(state, std::string_view(), true, sink);
}

// A literal or line expression's answer over text in `encoding`: `body` (the probe past its
// byte-order mark), then, when the probe was full, the rest of what `read` gives.
Result<bool> match_decoded(const ContentQuery& query, TextEncoding encoding, std::string_view body, bool probe_full,
                           const ContentReader& read, const std::atomic<bool>& cancel, std::size_t chunk) {
  if (query.line_regex) {
    LineRegexMatcher sink(*query.line_regex, cancel, encoding);
    auto fed = feed_decoded(sink, encoding, body, probe_full, read, cancel, chunk);
    if (!fed) return fed;
    if (cancelled(cancel)) return false;
    if (!*fed) sink.finish();
    return sink.answer();
  }
  LiteralMatcher sink(query);
  auto fed = feed_decoded(sink, encoding, body, probe_full, read, cancel, chunk);
  if (!fed) return fed;
  return sink.matched() && !cancelled(cancel);
}

}  // namespace

Result<bool> match_content_stream(const ContentQuery& query, const ContentReader& read,
                                  const std::atomic<bool>& cancel, ContentReadSizes sizes) {
  if (query.hex) return match_hex(*query.hex, read, cancel, sizes.chunk);

  char* const probe = read_buffer(0, sizes.probe);
  std::size_t filled = 0;
  while (filled < sizes.probe) {
    if (cancelled(cancel)) return false;
    const ReadOutcome r = read(probe + filled, sizes.probe - filled);
    if (r.error) return read_error(*r.error);
    if (r.count == 0) break;
    filled += r.count;
  }
  const std::string_view probe_bytes(probe, filled);
  const DetectedEncoding detected = detect_encoding(probe_bytes, query.encoding);
  const std::string_view body = probe_bytes.substr(detected.mark_length);
  if (query.skip_binary && looks_binary(body, detected.encoding)) return false;
  return match_decoded(query, detected.encoding, body, filled == sizes.probe, read, cancel, sizes.chunk);
}

namespace {

// How a file's parts are matched, when the query's answer is exactly that of its parts.
enum class PieceKind { None, Bytes, Lines };

// Bytes a part reads past its end so that a match begun in it ends inside what it reads: a HEX
// pattern's length less one; for a literal, four bytes for each of its characters (each
// matched character comes from one character of the text, of at most four bytes).
std::size_t piece_overlap(const ContentQuery& query) {
  if (query.hex) return query.hex->byte_count - 1;
  return 4 * query.literal_chars.size();
}

// A literal splits where every character it can match decodes the same wherever decoding
// starts: ASCII patterns in UTF-8 (an ASCII byte, and a valid sequence from its lead byte on,
// decode alike however the bytes before them decode) and in Windows-1252 (one byte, one
// character). Whole words look at the character before a match, which a part may not hold.
// Line expressions split at line ends where a line feed byte is always one (UTF-8 and
// Windows-1252 are searched as bytes); UTF-16 text is left whole.
PieceKind piece_kind(const ContentQuery& query, TextEncoding encoding) {
  if (query.hex) return PieceKind::Bytes;
  if (encoding != TextEncoding::Utf8 && encoding != TextEncoding::Windows1252) return PieceKind::None;
  if (query.line_regex) return PieceKind::Lines;
  const bool ascii = std::all_of(query.literal_chars.begin(), query.literal_chars.end(),
                                 [](char32_t c) { return c < 0x80; });
  return ascii && !query.whole_words ? PieceKind::Bytes : PieceKind::None;
}

// One part's bytes in file order, as a ContentReader: [begin, end + overlap) for bytes; for
// lines, the lines that begin in [begin, end) (from the line feed at or after begin - 1 up to
// and including the first one at or after end - 1). The last part reads on to the file's end.
// It ends early, as if the file ended, once `stop_after` names an earlier part.
class PieceReader {
 public:
  PieceReader(const ContentPieceReader& read_at, std::uint64_t begin, std::optional<std::uint64_t> end,
              std::size_t overlap, bool lines, std::size_t index, const std::atomic<std::size_t>& stop_after)
      : read_at_(read_at), pos_(begin), lines_(lines), index_(index), stop_after_(stop_after) {
    if (end) limit_ = lines ? *end : *end + overlap;
    skipping_ = lines && index > 0;
    if (skipping_) pos_ = begin - 1;
  }

  ReadOutcome operator()(char* buffer, std::size_t size) {
    while (!done_) {
      if (stop_after_.load(std::memory_order_relaxed) < index_) return ReadOutcome{};
      std::size_t want = size;
      if (limit_ && !lines_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *limit_ - pos_));
      if (want == 0) break;
      const std::uint64_t at = pos_;
      ReadOutcome r = read_at_(at, buffer, want);
      if (r.error || r.count == 0) {
        done_ = true;
        return r;
      }
      pos_ += r.count;
      std::size_t from = 0;
      if (skipping_) {
        // Up to the first line that begins in this part; none when it begins at `end` or later.
        const std::size_t scan = limit_ ? static_cast<std::size_t>(std::min<std::uint64_t>(r.count, *limit_ - 1 - at)) : r.count;
        const void* lf = std::memchr(buffer, '\n', scan);
        if (!lf) {
          if (limit_ && at + scan >= *limit_ - 1) break;
          continue;
        }
        from = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer) + 1;
        skipping_ = false;
      }
      std::size_t count = r.count;
      if (lines_ && limit_ && pos_ >= *limit_) {
        // The last line of this part ends at the first line feed at or after end - 1.
        const std::size_t last_from = std::max(from, static_cast<std::size_t>(std::max<std::uint64_t>(*limit_ - 1, at) - at));
        if (last_from < count) {
          if (const void* lf = std::memchr(buffer + last_from, '\n', count - last_from)) {
            count = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer) + 1;
            done_ = true;
          }
        }
      }
      if (from == count) continue;
      if (from > 0) std::memmove(buffer, buffer + from, count - from);
      return ReadOutcome{count - from, std::nullopt};
    }
    done_ = true;
    return ReadOutcome{};
  }

 private:
  const ContentPieceReader& read_at_;
  std::uint64_t pos_;
  std::optional<std::uint64_t> limit_;
  bool lines_;
  bool skipping_ = false;
  bool done_ = false;
  std::size_t index_;
  const std::atomic<std::size_t>& stop_after_;
};

// One part's answer, with the encoding and the body already settled by the probe.
Result<bool> match_piece(const ContentQuery& query, TextEncoding encoding, const ContentReader& read,
                         const std::atomic<bool>& cancel, std::size_t chunk) {
  if (query.hex) return match_hex(*query.hex, read, cancel, chunk);
  return match_decoded(query, encoding, std::string_view(), true, read, cancel, chunk);
}

}  // namespace

Result<bool> match_content_in_pieces(const ContentQuery& query, const ContentPieceReader& read_at, std::uint64_t size,
                                     std::size_t pieces, const std::atomic<bool>& cancel, std::uint64_t min_piece) {
  std::uint64_t position = 0;
  const ContentReader whole = [&read_at, &position](char* buffer, std::size_t count) {
    ReadOutcome r = read_at(position, buffer, count);
    position += r.count;
    return r;
  };
  pieces = static_cast<std::size_t>(std::min<std::uint64_t>(pieces, size / std::max<std::uint64_t>(min_piece, 1)));
  if (pieces < 2) return match_content_stream(query, whole, cancel);

  TextEncoding encoding = TextEncoding::Utf8;
  std::uint64_t start = 0;
  if (!query.hex) {
    char* const probe = read_buffer(0, CONTENT_PROBE_BYTES);
    const ReadOutcome r = read_at(0, probe, CONTENT_PROBE_BYTES);
    if (r.error) return read_error(*r.error);
    // A probe cut short (the file shrank since it was opened) is read the one way.
    if (r.count < CONTENT_PROBE_BYTES) return match_content_stream(query, whole, cancel);
    const std::string_view probe_bytes(probe, r.count);
    const DetectedEncoding detected = detect_encoding(probe_bytes, query.encoding);
    if (query.skip_binary && looks_binary(probe_bytes.substr(detected.mark_length), detected.encoding)) return false;
    encoding = detected.encoding;
    start = detected.mark_length;
  }
  const PieceKind kind = piece_kind(query, encoding);
  if (kind == PieceKind::None) return match_content_stream(query, whole, cancel);

  const std::uint64_t step = (size - start) / pieces;
  const std::size_t overlap = kind == PieceKind::Bytes ? piece_overlap(query) : 0;
  std::vector<std::optional<Result<bool>>> answers(pieces);
  // The first part (in file order) with an answer other than "no match": the later ones stop.
  std::atomic<std::size_t> stop_after{pieces};
  run_split("quarvex-piece", pieces, [&](std::size_t i) {
    const std::uint64_t begin = start + i * step;
    const std::optional<std::uint64_t> end =
        i + 1 == pieces ? std::nullopt : std::optional<std::uint64_t>(start + (i + 1) * step);
    PieceReader piece(read_at, begin, end, overlap, kind == PieceKind::Lines, i, stop_after);
    const ContentReader read = [&piece](char* buffer, std::size_t count) { return piece(buffer, count); };
    try {
      answers[i] = match_piece(query, encoding, read, cancel, CONTENT_PIECE_CHUNK_BYTES);
    } catch (...) {
      answers[i] = fail("Out of memory");
    }
    if (stop_after.load() < i) return;
    if (!*answers[i] || **answers[i]) {
      std::size_t seen = stop_after.load();
      while (i < seen && !stop_after.compare_exchange_weak(seen, i)) {
      }
    }
  });
  if (cancelled(cancel)) return false;
  const std::size_t first = stop_after.load();
  return first < pieces ? *answers[first] : Result<bool>(false);
}

Result<bool> match_file_content(const ContentQuery& query, ReadableFile file,
                                const std::atomic<bool>& cancel, ContentReadSizes sizes) {
  const ContentReader read = [&file](char* buffer, std::size_t size) {
    return read_retrying(file, buffer, size);
  };
  return match_content_stream(query, read, cancel, sizes);
}

ContentMatch open_and_match_content(const ContentQuery& query, int dir_fd, const char* name,
                                    const std::atomic<bool>& cancel, bool known_regular) {
  if (cancelled(cancel)) return ContentMatch::NotMatched;
  OpenedFile opened = open_regular_file_at(dir_fd, name, known_regular);
  if (opened.status == OpenStatus::NotRegular) return ContentMatch::NotMatched;
  if (opened.status == OpenStatus::Failed) return ContentMatch::Error;
  const Result<bool> matched = match_file_content(query, std::move(opened.file), cancel);
  if (!matched) return ContentMatch::Error;
  return *matched ? ContentMatch::Matched : ContentMatch::NotMatched;
}

}  // namespace quarvex
