/*
 * Tests the HEX pattern parser's refusals and accepted spellings, the first-match search, input
 * normalisation and the streaming whole-file finder. parse_hex_pattern yields a pattern of
 * byte_count bytes with a parallel wildcard flag for each position, and every search helper parses
 * first and then searches. find_hex_match is checked against a position-by-position reference on
 * random inputs. HexFileFinder is fed copied reads until its step leaves More.
 */
#include "engine/hex_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quarvex {
namespace {

using std::string_literals::operator""s;

// Errors are compared verbatim, so these strings must match the parser's text exactly, including
// the en dash in the invalid-byte message.
const std::string MSG_EMPTY = "Enter a HEX byte pattern.";
const std::string MSG_PAIRS = "HEX pattern requires complete byte pairs (e.g. 50 4B ?? 04).";
const std::string MSG_INVALID = "Invalid HEX byte. Use 00\u2013FF, ?? or ** for a whole-byte wildcard.";
const std::string MSG_LIMIT = "HEX pattern is limited to 4096 bytes.";

// Repeats one two-character token with no spaces, so pairs(3) is "ABABAB", three bytes.
std::string pairs(std::size_t count, const char* pair = "AB") {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += pair;
  return s;
}

TEST(ParseHexPattern, Messages) {
  struct Case {
    const char* why;
    std::string text;
    std::string message;
  };
  // The order of the checks shows here: "5G1" has odd length and so gets the pairs message before
  // its bad digit is seen. "5G 123" reports the first token's fault. In the 4097-pair cases the
  // size limit wins even when the extra pair is itself invalid.
  const Case cases[] = {
      {"empty", "", MSG_EMPTY},
      {"white space only", " \t\u3000 ", MSG_EMPTY},
      {"single digit", "5", MSG_PAIRS},
      {"odd second token", "50 4", MSG_PAIRS},
      {"accented token of even length", "5\u00E9", MSG_PAIRS},
      {"question mark and asterisk", "?*", MSG_INVALID},
      {"wildcard next to a digit", "?4", MSG_INVALID},
      {"not a hex digit", "5G", MSG_INVALID},
      {"0x prefix", "0x50", MSG_INVALID},
      {"tokens are checked in order", "5G 123", MSG_INVALID},
      {"whole token before its pairs", "5G1", MSG_PAIRS},
      {"4097th pair", pairs(4097), MSG_LIMIT},
      {"4097th pair, itself invalid", pairs(4096) + " ZZ", MSG_LIMIT},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_hex_pattern(c.text);
    ASSERT_FALSE(parsed.ok()) << c.why;
    EXPECT_EQ(parsed.error(), c.message) << c.why;
  }
}

TEST(ParseHexPattern, GroupingCaseAndWildcards) {
  // Grouping is free and digits are case-insensitive, and tab, no-break space and em space all
  // count as separators, leading and trailing.
  for (const char* text : {"50 4B 03 04", "504B0304", "50\t4b 0304", "\u00A050 4B\u2003 0304 "}) {
    const auto parsed = parse_hex_pattern(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed->byte_count, 4u);
    EXPECT_EQ(parsed->bytes, (std::vector<std::uint8_t>{0x50, 0x4B, 0x03, 0x04})) << text;
    EXPECT_EQ(parsed->wildcard, std::vector<bool>(4, false));
  }
  for (const char* text : {"?? 4B", "** 4B", "**4b"}) {
    const auto parsed = parse_hex_pattern(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed->byte_count, 2u);
    EXPECT_EQ(parsed->wildcard, (std::vector<bool>{true, false})) << text;
    EXPECT_EQ(parsed->bytes[1], 0x4B);
  }
  // 4096 wildcards is the largest pattern the limit lets through.
  EXPECT_TRUE(parse_hex_pattern(pairs(4096, "??")).ok());
}

// Returns the offset of the leftmost match in the haystack, or nullopt.
std::optional<std::size_t> find(const std::string& pattern, const std::string& haystack) {
  const auto parsed = parse_hex_pattern(pattern);
  EXPECT_TRUE(parsed.ok()) << pattern;
  return find_hex_match(*parsed, haystack);
}

TEST(FindHexMatch, ExactBytesAndWildcards) {
  struct Case {
    const char* why;
    std::string pattern;
    std::string haystack;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {"plain", "50 4B", "xxPKxx", 2},
      {"leftmost of two", "4B", "KxK", 0},
      {"absent", "50 4B", "P K", std::nullopt},
      {"wildcard matches LF", "41 ?? 42", "A\nB", 0},
      {"wildcard matches NUL", "41 ?? 42", "A\0B"s, 0},
      {"0A matches only LF", "41 0A 42", "A\rBA\nB", 3},
      {"high bytes are raw bytes", "FF 80", "\xC3\xFF\x80", 1},
      {"leading wildcards need room", "?? ?? 41", "A.A", 0},
      {"leading wildcards at the start", "?? ?? 41", "zA", std::nullopt},
      {"trailing wildcards need room", "41 ?? ??", "..A.", std::nullopt},
      {"trailing wildcards fit", "41 ?? ??", ".A..", 1},
      {"all wildcards", "?? ??", "abc", 0},
      {"all wildcards, too short", "?? ?? ?? ??", "abc", std::nullopt},
      {"overlapping candidates", "41 41 42", "AAAAB", 2},
      {"empty haystack", "41", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.pattern, c.haystack), c.at) << c.why;
}

// The byte expression's answer, position by position.
std::optional<std::size_t> naive_find(const HexPattern& p, const std::string& h) {
  // A start is tried only while the whole pattern fits, so a haystack shorter than the pattern, or
  // an empty one, gives nullopt.
  for (std::size_t s = 0; s + p.byte_count <= h.size(); ++s) {
    bool ok = true;
    for (std::size_t i = 0; i < p.byte_count && ok; ++i)
      ok = p.wildcard[i] || static_cast<std::uint8_t>(h[s + i]) == p.bytes[i];
    if (ok) return s;
  }
  return std::nullopt;
}

TEST(FindHexMatch, AgreesWithThePositionByPositionAnswer) {
  // A fixed seed makes every run draw the same 3000 rounds.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    // Short patterns over a two-letter alphabet find many partial matches; long ones (over 64
    // bytes) take the multi-word path.
    const std::size_t length = round % 5 == 0 ? 60 + rng() % 140 : 1 + rng() % 8;
    std::string pattern;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned r = rng() % 10;
      // Each position is a wildcard 3 times in 10, 'a' 4 in 10 and 'b' 3 in 10.
      pattern += r < 3 ? "?? " : r < 7 ? "61 " : "62 ";
    }
    // Haystacks are 0 to 399 bytes long, with about one 'b' in six.
    std::string haystack(rng() % 400, 'a');
    for (char& ch : haystack) ch = rng() % 6 == 0 ? 'b' : 'a';
    const auto parsed = parse_hex_pattern(pattern);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(find_hex_match(*parsed, haystack), naive_find(*parsed, haystack))
        << pattern << " in " << haystack;
  }
}

TEST(NormalizeHexInput, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"4d5a", "4D 5A"},     {"4d5a9", "4D 5A 9"}, {"**", "??"},
      {"x1y2", "12"},        {"    ", ""},         {"4D 5A ", "4D 5A"},
      {"4\u00E9D", "4D"},    {"?4 ab", "?4 AB"},   {"50,4b;03", "50 4B 03"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_hex_input(in), out) << in;
}

// Holds what one scan ends with: the offsets listed, whether a match beyond the cap was seen, and
// the last step returned.
struct Scan {
  std::vector<std::uint64_t> offsets;
  bool truncated = false;
  HexFileFinder::Step last = HexFileFinder::Step::More;
};

// Feeds `bytes` to a finder in reads of at most `read_bytes`, as the find worker does.
Scan scan(const std::string& pattern_text, const std::string& bytes, std::size_t read_bytes,
          std::size_t cap = HEX_FIND_MAX_MATCHES, const std::atomic<bool>* cancel = nullptr) {
  // A flag that is never set, passed to take whenever no cancel flag is given.
  static const std::atomic<bool> never{false};
  auto pattern = parse_hex_pattern(pattern_text);
  EXPECT_TRUE(pattern.ok());
  HexFileFinder finder(std::move(*pattern), cap, read_bytes);
  Scan out;
  // The loop ends at the end of the input or as soon as a step other than More comes back.
  for (std::size_t at = 0; at < bytes.size() && out.last == HexFileFinder::Step::More;) {
    // Copies no more than the finder offers room for, and no more than is left.
    const std::size_t n = std::min(finder.read_capacity(), bytes.size() - at);
    bytes.copy(finder.read_space(), n, at);
    at += n;
    // take is told how many bytes were written into read_space.
    out.last = finder.take(n, cancel ? *cancel : never);
  }
  out.truncated = finder.truncated();
  out.offsets = finder.release_offsets();
  return out;
}

TEST(HexFileFinder, FindsEveryNonOverlappingMatchWhateverTheReadSize) {
  struct Case {
    const char* why;
    std::string pattern;
    std::string bytes;
    std::vector<std::uint64_t> offsets;
  };
  std::string edge(65536 + 10, '\0');
  edge.replace(65534, 4, "\x50\x4B\x03\x04");
  // Matches do not overlap: after a match at 0 the search resumes past it, so four AA bytes give 0
  // and 2.
  const Case cases[] = {
      {"three bytes of AA hold one AA AA", "AA AA", "\xAA\xAA\xAA", {0}},
      {"four bytes of AA hold two", "AA AA", "\xAA\xAA\xAA\xAA", {0, 2}},
      {"a wildcard takes zero and line breaks", "01 ?? 02", std::string("\x01\x00\x02\x01\n\x02", 6), {0, 3}},
      {"one-byte pattern", "7F", "a\x7F" "b\x7F", {1, 3}},
      {"match across the 65,536-byte read edge", "50 4B 03 04", edge, {65534}},
      {"empty input", "00", "", {}},
  };
  for (const Case& c : cases) {
    // Reads of 1, 2, 3 and 7 bytes make matches straddle many reads.
    for (std::size_t read : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, HEX_FIND_READ_BYTES}) {
      EXPECT_EQ(scan(c.pattern, c.bytes, read).offsets, c.offsets) << c.why << ", reads of " << read;
    }
  }
}

TEST(HexFileFinder, CapCountsTheMatchAfterTheLastListedOne) {
  // One-byte matches on 250,000 bytes exactly fill the default list without truncating it.
  const Scan exact = scan("AA", std::string(250000, '\xAA'), HEX_FIND_READ_BYTES);
  EXPECT_EQ(exact.offsets.size(), 250000u);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.last, HexFileFinder::Step::More);

  // The one extra match is only counted: the list still ends at 249999 and the step turns Capped.
  const Scan over = scan("AA", std::string(250001, '\xAA'), HEX_FIND_READ_BYTES);
  EXPECT_EQ(over.offsets.size(), 250000u);
  EXPECT_EQ(over.offsets.back(), 249999u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.last, HexFileFinder::Step::Capped);
}

TEST(HexFileFinder, StopsAtTheFirstMatchOnceCancelled) {
  // With the flag set from the start, the first match already yields Cancelled and nothing is
  // listed.
  const std::atomic<bool> cancel{true};
  const Scan stopped = scan("AA", std::string(100, '\xAA'), 16, HEX_FIND_MAX_MATCHES, &cancel);
  EXPECT_EQ(stopped.last, HexFileFinder::Step::Cancelled);
  EXPECT_TRUE(stopped.offsets.empty());
}

}  // namespace
}  // namespace quarvex
