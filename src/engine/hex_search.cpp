/*
 * Parses typed HEX patterns into one byte and one wildcard flag per pair, builds shift-and bit
 * masks over the span between the first and last fixed byte, and searches raw bytes with them.
 * parse_hex_pattern is what attaches the shared tables that find_hex_match dereferences, so a
 * pattern has to come from it before any search. HexFileFinder calls find_hex_match again and
 * again over a window made of carried tail bytes plus the latest read, records absolute file
 * offsets and resumes just past each match, so matches never overlap.
 */
#include "engine/hex_search.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/unicode_text.h"

namespace quarvex {

// Shift-and tables over the pattern's core: the part from its first to its last fixed byte. The
// wildcards before and after the core only demand room in the haystack.
struct HexPattern::Tables {
  std::size_t lead = 0;        // wildcards before the core
  std::size_t trail = 0;       // wildcards after the core
  std::size_t core = 0;        // length of the core; 0 when the pattern is all wildcards
  // Each state holds one bit per core byte; a core of 70 bytes needs 2 words.
  std::size_t words = 0;       // 64-bit words per state
  unsigned char first = 0;     // the core's first byte (never a wildcard)
  // Laid out as 256 rows of `words` words: the mask for byte b begins at b * words. A wildcard in
  // the core sets its bit in every row.
  std::vector<std::uint64_t> masks;  // per byte value: bit i set when core[i] accepts it
};

namespace {

constexpr const char* MSG_EMPTY = "Enter a HEX byte pattern.";
constexpr const char* MSG_PAIRS = "HEX pattern requires complete byte pairs (e.g. 50 4B ?? 04).";
constexpr const char* MSG_INVALID = "Invalid HEX byte. Use 00–FF, ?? or ** for a whole-byte wildcard.";
constexpr const char* MSG_LIMIT_PREFIX = "HEX pattern is limited to ";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::shared_ptr<const HexPattern::Tables> build_tables(const HexPattern& p) {
  auto t = std::make_shared<HexPattern::Tables>();
  const std::size_t m = p.byte_count;
  std::size_t lead = 0;
  while (lead < m && p.wildcard[lead]) ++lead;
  // An all-wildcard pattern keeps core 0, which makes find_hex_match report offset 0 whenever the
  // haystack is long enough.
  if (lead == m) {
    t->lead = m;
    return t;
  }
  std::size_t last = m - 1;
  while (p.wildcard[last]) --last;
  t->lead = lead;
  t->trail = m - 1 - last;
  t->core = last - lead + 1;
  t->words = (t->core + 63) / 64;
  t->first = p.bytes[lead];
  t->masks.assign(256 * t->words, 0);
  for (std::size_t i = 0; i < t->core; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    const std::size_t word = i / 64;
    if (p.wildcard[lead + i]) {
      for (std::size_t b = 0; b < 256; ++b) t->masks[b * t->words + word] |= bit;
    } else {
      t->masks[std::size_t{p.bytes[lead + i]} * t->words + word] |= bit;
    }
  }
  return t;
}

}  // namespace

Result<HexPattern> parse_hex_pattern(std::string_view text) {
  HexPattern pattern;
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip white space, then take the token up to the next white space.
    std::size_t next = i;
    // Whitespace splits tokens, but pairs may also run together inside one token, so "504B" parses
    // the same as "50 4B".
    if (is_white_space(next_utf8_char(text, next))) { i = next; continue; }
    const std::size_t begin = i;
    bool ascii = true;
    std::size_t chars = 0;
    while (i < text.size()) {
      next = i;
      const char32_t c = next_utf8_char(text, next);
      if (is_white_space(c)) break;
      if (c >= 0x80) ascii = false;
      ++chars;
      i = next;
    }
    const std::string_view token = text.substr(begin, i - begin);
    // Odd-length tokens and non-ASCII characters both report the pairs message; the character
    // count, not the byte count, is what must be even.
    if (!ascii || chars % 2 != 0) return fail(MSG_PAIRS);
    for (std::size_t k = 0; k < token.size(); k += 2) {
      // The limit is checked before each pair is added, so exactly MAX_HEX_PATTERN_BYTES pairs are
      // accepted.
      if (pattern.byte_count == MAX_HEX_PATTERN_BYTES)
        return fail(MSG_LIMIT_PREFIX + std::to_string(MAX_HEX_PATTERN_BYTES) + " bytes.");
      const char a = token[k], b = token[k + 1];
      // A mixed pair such as "?*" is not a wildcard; hex_value rejects both characters, so it
      // fails as an invalid byte.
      if ((a == '?' && b == '?') || (a == '*' && b == '*')) {
        pattern.bytes.push_back(0);
        pattern.wildcard.push_back(true);
      } else {
        const int hi = hex_value(a), lo = hex_value(b);
        if (hi < 0 || lo < 0) return fail(MSG_INVALID);
        pattern.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        pattern.wildcard.push_back(false);
      }
      ++pattern.byte_count;
    }
  }
  if (pattern.byte_count == 0) return fail(MSG_EMPTY);
  pattern.tables = build_tables(pattern);
  return pattern;
}

std::string normalize_hex_input(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (char ch : text) {
    char c;
    if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || ch == '?') c = ch;
    else if (ch >= 'a' && ch <= 'f') c = static_cast<char>(ch - 'a' + 'A');
    else if (ch == '*') c = '?';
    else continue;  // bytes of non-ASCII characters are >= 0x80 and dropped here too
    if (kept > 0 && kept % 2 == 0) out.push_back(' ');
    out.push_back(c);
    ++kept;
  }
  return out;
}

std::optional<std::size_t> find_hex_match(const HexPattern& pattern, std::string_view haystack) {
  const HexPattern::Tables& t = *pattern.tables;
  const std::size_t m = pattern.byte_count;
  const std::size_t n = haystack.size();
  // Too short a haystack cannot hold the lead and trail wildcards together with the core.
  if (n < m) return std::nullopt;
  if (t.core == 0) return std::size_t{0};

  // The core runs over [lead, n - trail); a core ending at j means a match at j + 1 - core - lead.
  const auto* h = reinterpret_cast<const unsigned char*>(haystack.data());
  // Bit i of the state is set when the bytes ending at j match core[0..i]. For the pattern above
  // and haystack 00 50 11 4B 22: memchr jumps to j=1 (d=1), j=2 gives d=0b010, j=3 gives d=0b100,
  // the top bit, so the result is 3+1-3-1 = 0.
  std::size_t j = t.lead;
  const std::size_t stop = n - t.trail;
  const std::size_t top_word = (t.core - 1) / 64;
  const std::uint64_t top_bit = std::uint64_t{1} << ((t.core - 1) % 64);

  if (t.words == 1) {
    std::uint64_t d = 0;
    while (j < stop) {
      if (d == 0) {
        // No partial match is alive: the next one starts at the core's first byte.
        const void* hit = std::memchr(h + j, t.first, stop - j);
        if (!hit) return std::nullopt;
        j = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - h);
      }
      d = ((d << 1) | 1) & t.masks[h[j]];
      if (d & top_bit) return j + 1 - t.core - t.lead;
      ++j;
    }
    return std::nullopt;
  }

  std::vector<std::uint64_t> d(t.words, 0);
  bool alive = false;
  while (j < stop) {
    if (!alive) {
      const void* hit = std::memchr(h + j, t.first, stop - j);
      if (!hit) return std::nullopt;
      j = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - h);
    }
    const std::uint64_t* mask = &t.masks[std::size_t{h[j]} * t.words];
    // The carry starting at 1 opens a fresh partial match at bit 0; each word's top bit then
    // shifts into bit 0 of the word after it.
    std::uint64_t carry = 1;
    std::uint64_t any = 0;
    for (std::size_t w = 0; w < t.words; ++w) {
      const std::uint64_t next_carry = d[w] >> 63;
      d[w] = ((d[w] << 1) | carry) & mask[w];
      any |= d[w];
      carry = next_carry;
    }
    if (d[top_word] & top_bit) return j + 1 - t.core - t.lead;
    // With no bit set anywhere, the next step can use memchr again, just like the one-word path.
    alive = any != 0;
    ++j;
  }
  return std::nullopt;
}

// The buffer holds the up to byte_count - 1 carried bytes plus one full read; a parsed pattern has
// byte_count of at least 1.
HexFileFinder::HexFileFinder(HexPattern pattern, std::size_t max_matches, std::size_t read_bytes)
    : pattern_(std::move(pattern)), max_matches_(max_matches), read_bytes_(read_bytes),
      buffer_(pattern_.byte_count - 1 + read_bytes, '\0') {}

HexFileFinder::Step HexFileFinder::take(std::size_t count, const std::atomic<bool>& cancel) {
  const std::size_t m = pattern_.byte_count;
  const std::size_t filled = carried_ + count;
  const std::string_view window(buffer_.data(), filled);
  // Scanning resumes at the file offset just past the last match, clamped to the window, so a
  // match already reported in the carried bytes is never reported again and no match overlaps one
  // before it.
  std::size_t s = next_start_ > base_ ? static_cast<std::size_t>(std::min<std::uint64_t>(next_start_ - base_, filled)) : 0;
  while (s < filled) {
    const std::optional<std::size_t> hit = find_hex_match(pattern_, window.substr(s));
    if (!hit) break;
    if (cancel.load(std::memory_order_relaxed)) return Step::Cancelled;
    // A match found while the list is already full makes the result truncated; exactly max_matches
    // offsets are kept.
    if (offsets_.size() == max_matches_) {
      truncated_ = true;
      return Step::Capped;
    }
    const std::size_t start = s + *hit;
    offsets_.push_back(base_ + start);
    next_start_ = base_ + start + m;
    s = start + m;
  }
  // With m = 4 and 10 bytes filled, the last 3 bytes move to the front and base_ rises by 7. Three
  // bytes cannot hold a whole match on their own, so only matches that cross into the next read
  // start there.
  carried_ = std::min(filled, m - 1);
  std::memmove(buffer_.data(), buffer_.data() + filled - carried_, carried_);
  base_ += filled - carried_;
  return Step::More;
}

}  // namespace quarvex
