/*
 * Checks find_match_spans, which lists the byte ranges where a content query hits one line of text
 * and stops at a given count. A table fixes its results for overlaps, whole words, case folding,
 * multi-byte offsets, empty regex matches and hex queries. A randomized test then feeds the same
 * line as a file to match_content_stream and requires a match exactly when the span list is
 * non-empty.
 */
#include "engine/match_spans.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/content_matcher.h"
#include "support/compile_query.h"

namespace quarvex {
namespace {

using test_support::compile;

using Spans = std::vector<MatchSpan>;

TEST(FindMatchSpans, Table) {
  struct Case {
    const char* why;
    ContentQuery query;
    std::string text;
    std::size_t max;
    Spans expected;
  };
  // Literal hits may overlap, each one starting a byte after the last. Under whole words, "a-x -x"
  // yields only {4, 6}: the hit at byte 1 is refused because a precedes it, although the match
  // itself starts with a hyphen. The regex a* on "baaab" gives no empty match at 4, where the
  // match before it ends, and an empty match steps over a whole two-byte character.
  const Case cases[] = {
      {"max 0", compile("a"), "aaa", 0, {}},
      {"overlapping literal", compile("aa"), "aaaa", 100, {{0, 2}, {1, 3}, {2, 4}}},
      {"capped", compile("aa"), "aaaa", 2, {{0, 2}, {1, 3}}},
      {"whole words, last at the end", compile("cat", ContentMode::Text, false, true), "cat cats cat", 100,
       {{0, 3}, {9, 12}}},
      {"whole words test the match's edges", compile("-x", ContentMode::Text, false, true), "a-x -x", 100,
       {{4, 6}}},
      {"whole words capped by the pending one", compile("a", ContentMode::Text, false, true), "a a a", 2,
       {{0, 1}, {2, 3}}},
      {"no ss folding", compile("stra\u00DFe"), "STRASSE", 100, {}},
      {"folded i takes the whole U+0130", compile("i"), "\u0130", 100, {{0, 2}}},
      {"offsets are bytes of the input", compile("\u00E9"), "\u00C9", 100, {{0, 2}}},
      {"offsets after multi-byte text", compile("b"), "\u00E9\u20ACb", 100, {{5, 6}}},
      {"case-sensitive literal", compile("A", ContentMode::Text, true), "aA", 100, {{1, 2}}},
      {"no match across lines of the caller", compile("ab"), "a", 100, {}},
      {"regex a* skips the empty match after a match", compile("a*", ContentMode::Regex), "baaab", 100,
       {{0, 0}, {1, 4}, {5, 5}}},
      {"regex ^", compile("^", ContentMode::Regex), "line", 100, {{0, 0}}},
      {"regex $", compile("$", ContentMode::Regex), "line", 100, {{4, 4}}},
      {"regex empty match steps a whole character", compile("x*", ContentMode::Regex), "\u00E9", 100,
       {{0, 0}, {2, 2}}},
      {"regex ignores whole words", compile("at", ContentMode::Regex, false, true), "cat", 100, {{1, 3}}},
      {"regex case-insensitive", compile("\u00C9", ContentMode::Regex), "\u00E9t\u00E9", 100, {{0, 2}, {3, 5}}},
      {"regex capped", compile("a", ContentMode::Regex), "aaa", 2, {{0, 1}, {1, 2}}},
      {"HEX gives nothing", compile("61", ContentMode::Hex), "aaa", 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_match_spans(c.query, c.text, c.max), c.expected) << c.why;
}

// The preview's spans and the search must agree: a line matches exactly when it has a span.
TEST(FindMatchSpans, AgreeWithTheContentMatcher) {
  // The alphabet includes the multi-byte letters from the table, so folding is exercised together
  // with byte offsets.
  const std::vector<std::string> alphabet = {"a", "b", "A", " ", "-", "_", "1", "\u00E9", "\u00C9", "\u0130", "i", "\u00DF"};
  // With a fixed seed, a failing round repeats on every run.
  std::mt19937 rng(99);
  auto random_text = [&](std::size_t max_chars) {
    std::string s;
    const std::size_t n = rng() % (max_chars + 1);
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  const char* expressions[] = {"a+b", "^a", "b$", "\\ba\\b", "(?:ab|ba)+", "\u00E9.", "^$", "a*"};
  std::atomic<bool> cancel{false};
  for (int round = 0; round < 4000; ++round) {
    const std::string text = random_text(12);
    ContentQuery query;
    // One round in four takes an expression from the list. The rest take a random pattern of up to
    // three characters with random case and whole-word settings, and use "a" when that pattern
    // comes out empty.
    if (round % 4 == 3) {
      query = compile(expressions[rng() % std::size(expressions)], ContentMode::Regex, rng() % 2);
    } else {
      std::string pattern = random_text(3);
      if (pattern.empty()) pattern = "a";
      query = compile(pattern, ContentMode::Text, rng() % 2, rng() % 2);
    }
    // As a file, the line ends with its line feed (an empty file has no line at all).
    const std::string file = query.line_regex ? text + "\n" : text;
    std::size_t pos = 0;
    // The reader hands over the file in pieces no larger than the requested size, advancing pos,
    // and returns a count of zero once the file is used up.
    const ContentReader read = [&](char* buffer, std::size_t size) {
      const std::size_t n = std::min(size, file.size() - pos);
      std::copy_n(file.data() + pos, n, buffer);
      pos += n;
      return ReadOutcome{n, std::nullopt};
    };
    const auto matched = match_content_stream(query, read, cancel);
    ASSERT_TRUE(matched.ok());
    // The text holds at most 12 characters, so a cap of 1000 never cuts the list short.
    const Spans spans = find_match_spans(query, text, 1000);
    ASSERT_EQ(*matched, !spans.empty()) << "pattern " << query.pattern << " text " << text
                                        << " whole " << query.whole_words;
    // Each span, empty ones included, must lie inside the text and must not end before it starts.
    for (const auto& s : spans) {
      ASSERT_LE(s.start, s.end);
      ASSERT_LE(s.end, text.size());
    }
  }
}

}  // namespace
}  // namespace quarvex
