/*
 * Checks how name filters compile a pattern list and test file names in each mode.
 * compile_name_filter turns a semicolon-separated list and a mode into one NameFilter alternative:
 * all, none, contains, exact, wildcard or regex. name_matches and test_name then apply that filter
 * to a name. The tests pin the accepted names per mode, case folding, empty lists, regex errors
 * and the regex work limit. split_pattern_list, wildcard_token and wildcard_match are checked on
 * their own, the last against a small reference matcher.
 */
#include "engine/name_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarvex {
namespace {

// The same case_sensitive value is passed to compile_name_filter and to name_matches.
struct MatchCase {
  const char* why;
  const char* pattern;
  NameMatchMode mode;
  bool case_sensitive;
  const char* name;
  bool expected;
};

constexpr auto AUTO = NameMatchMode::Auto;
constexpr auto CONTAINS = NameMatchMode::Contains;
constexpr auto EXACT = NameMatchMode::Exact;
constexpr auto WILDCARD = NameMatchMode::Wildcard;
constexpr auto REGEX = NameMatchMode::Regex;

// Auto mode wraps a plain word in stars so it matches anywhere, keeps a token that has * or ?
// anchored at both ends, and turns *.* into *, so a name without a dot, or an empty name, passes.
// Wildcard mode adds no stars. Contains takes stars literally, and exact compares the whole name.
// Folding lower-cases fully but never turns sharp s into ss, and both ? and a regex dot take one
// character, not one byte.
const MatchCase MATCH_CASES[] = {
    {"auto plain word anywhere", "txt", AUTO, false, "notes.txt", true},
    {"auto plain word, folded", "txt", AUTO, false, "TXT-file", true},
    {"auto plain word in the middle", "txt", AUTO, false, "mytxtfile.doc", true},
    {"auto plain word, case kept", "txt", AUTO, true, "TXT-file", false},
    {"auto star suffix", "*.txt", AUTO, false, "notes.txt", true},
    {"auto star suffix is anchored", "*.txt", AUTO, false, "notes.txt.bak", false},
    {"auto question mark, three chars", "a?c", AUTO, false, "abc", true},
    {"auto question mark, too long", "a?c", AUTO, false, "abcc", false},
    {"auto question mark, too short", "a?c", AUTO, false, "ac", false},
    {"auto question mark is anchored", "a?c", AUTO, false, "xabc", false},
    {"auto star dot star without a dot", "*.*", AUTO, false, "Makefile", true},
    {"auto folded star dot star", "*.*", AUTO, false, "", true},
    {"auto lone star", "*", AUTO, false, "anything", true},
    {"auto second alternative", "zzz; *.md", AUTO, false, "README.md", true},
    {"auto question mark is one character, not one byte", "?", AUTO, true, "\xC3\xA9", true},
    {"auto full lower-casing of the pattern", "STRASSE", AUTO, false, "strasse.txt", true},
    {"auto no case folding of sharp s", "strasse", AUTO, false, "Stra\xC3\x9F" "e", false},
    {"auto dotted capital I lower-cases in the root locale", "\xC4\xB0", AUTO, false, "i\xCC\x87", true},
    {"auto final capital sigma lower-cases like an inner one", "ΟΔΟΣ", AUTO, false, "ΟΔΟΣ.txt", true},
    {"auto final capital sigma inside a longer word", "ΟΔΟΣ", AUTO, false, "ΟΔΟΣΗ.txt", true},
    {"contains a word ending in capital sigma", "ΟΔΟΣ", CONTAINS, false, "ΟΔΟΣΗ.txt", true},
    {"exact name ending in capital sigma", "ΟΔΟΣ", EXACT, false, "Οδοσ", true},
    {"wildcard star after a capital sigma", "ΟΔΟΣ*", WILDCARD, false, "ΟΔΟΣΗ", true},
    {"wildcard adds no stars", "report", WILDCARD, false, "report", true},
    {"wildcard adds no stars, longer name", "report", WILDCARD, false, "report.txt", false},
    {"wildcard star dot star matches dotless", "*.*", WILDCARD, false, "Makefile", true},
    {"wildcard several stars", "a*b*c", WILDCARD, true, "aXbYc", true},
    {"wildcard several stars, empty runs", "a*b*c", WILDCARD, true, "abc", true},
    {"wildcard star prefix", "*a", WILDCARD, true, "banana", true},
    {"wildcard star suffix is anchored at the start", "a*", WILDCARD, true, "ba", false},
    {"wildcard backtracks past a false start", "*ab", WILDCARD, true, "aab", true},
    {"wildcard head and tail may not overlap", "ab*ba", WILDCARD, true, "aba", false},
    {"contains takes stars literally", "*.txt", CONTAINS, false, "notes.txt", false},
    {"contains literal star", "*.txt", CONTAINS, false, "a*.txt", true},
    {"contains folded", "NOTE", CONTAINS, false, "mynotes", true},
    {"exact folded", "Readme.md", EXACT, false, "README.MD", true},
    {"exact case kept", "Readme.md", EXACT, true, "README.MD", false},
    {"exact is whole name", "Users", EXACT, false, "Users2", false},
    {"regex anchored start", "^a", REGEX, true, "abc", true},
    {"regex anchored start, no", "^a", REGEX, true, "bac", false},
    {"regex anywhere", "a", REGEX, true, "bab", true},
    {"regex case-insensitive", "a", REGEX, false, "BAB", true},
    {"regex case-sensitive", "a", REGEX, true, "BAB", false},
    {"regex keeps leading spaces", " a", REGEX, true, "a", false},
    {"regex keeps leading spaces, match", " a", REGEX, true, "x a", true},
    {"regex unicode word class", "^\\w+$", REGEX, true, "\xC3\xA9t\xC3\xA9", true},
    {"regex dot is one character", "^.$", REGEX, true, "\xE2\x82\xAC", true},
    {"regex of spaces only is empty", "   ", REGEX, true, "anything", true},
};

TEST(NameFilter, MatchesByMode) {
  for (const MatchCase& c : MATCH_CASES) {
    // The fourth argument chooses what an empty list means: false gives NameFilterAll and true
    // gives NameFilterNone.
    auto filter = compile_name_filter(c.pattern, c.mode, c.case_sensitive, false);
    ASSERT_TRUE(filter.ok()) << c.why << ": " << filter.error();
    EXPECT_EQ(name_matches(*filter, c.name, c.case_sensitive), c.expected) << c.why;
  }
}

// Lower-casing may only merge names, never split them: whatever a case-sensitive filter accepts,
// the same pattern compiled case-insensitive accepts too.
TEST(NameFilter, CaseInsensitiveAcceptsEverythingCaseSensitiveDoes) {
  // Capital sigma is placed at ends, starts and middles of words, because the table requires it to
  // lower-case the same way in every position.
  const char* patterns[] = {"ΟΔΟΣ", "Σ", "ΣΑ", "ΟΣ.txt", "*Σ", "*Σ.*", "?Σ*", "İ", "Straße", "ΑΣ; x"};
  const char* names[] = {"ΟΔΟΣ.txt", "ΟΔΟΣΗ.txt", "ΣΑΣ", "ΑΣ", "xΣ", "ΟΣ.txt", "İstanbul", "Straße", "ΟΔΟΣ"};
  for (NameMatchMode mode : {AUTO, CONTAINS, EXACT, WILDCARD, REGEX}) {
    for (const char* pattern : patterns) {
      auto exact_case = compile_name_filter(pattern, mode, true, false);
      auto any_case = compile_name_filter(pattern, mode, false, false);
      // Patterns such as *Σ fail to compile as expressions, so those pairs are skipped.
      if (mode == REGEX && !exact_case.ok()) continue;  // wildcards are no expression
      ASSERT_TRUE(exact_case.ok() && any_case.ok()) << pattern;
      for (const char* name : names) {
        // Only one direction is required: the folded filter may accept more names.
        if (name_matches(*exact_case, name, true)) {
          EXPECT_TRUE(name_matches(*any_case, name, false))
              << "mode " << int(mode) << ", pattern " << pattern << ", name " << name;
        }
      }
    }
  }
}

TEST(NameFilter, EmptyPatternsAcceptAllOrNone) {
  // Each of these texts yields no tokens once it is split at semicolons and trimmed.
  const char* empties[] = {"", "   ", " ; ;; ", "\xE3\x80\x80", ";"};
  for (const char* text : empties) {
    // Regex mode is left out here because it compiles the text as written, as the check after the
    // loop shows.
    for (NameMatchMode mode : {AUTO, CONTAINS, EXACT, WILDCARD}) {
      auto all = compile_name_filter(text, mode, false, false);
      ASSERT_TRUE(all.ok());
      EXPECT_TRUE(std::holds_alternative<NameFilterAll>(*all)) << '"' << text << '"';
      EXPECT_TRUE(name_matches(*all, "x", false));
      auto none = compile_name_filter(text, mode, false, true);
      ASSERT_TRUE(none.ok());
      EXPECT_TRUE(std::holds_alternative<NameFilterNone>(*none)) << '"' << text << '"';
      EXPECT_FALSE(name_matches(*none, "x", false));
    }
  }
  // A regular expression of separators is not empty: it is compiled as written.
  auto regex = compile_name_filter(";", REGEX, true, true);
  ASSERT_TRUE(regex.ok());
  EXPECT_TRUE(name_matches(*regex, "a;b", true));
  EXPECT_FALSE(name_matches(*regex, "ab", true));
}

TEST(NameFilter, ExclusionListInAutoMode) {
  // With the fourth argument true, each plain word still matches anywhere in auto mode, so
  // old_node_modules_2 is caught, and folding lets .GIT match.
  auto exclude = compile_name_filter("node_modules; .git", AUTO, false, true);
  ASSERT_TRUE(exclude.ok());
  EXPECT_TRUE(name_matches(*exclude, "node_modules", false));
  EXPECT_TRUE(name_matches(*exclude, "old_node_modules_2", false));
  EXPECT_TRUE(name_matches(*exclude, ".GIT", false));
  EXPECT_FALSE(name_matches(*exclude, "src", false));
}

TEST(NameFilter, CompiledListsKeepOrderAndFolding) {
  // Tokens are trimmed, empty ones are dropped and the rest keep their input order. They are
  // stored lower-cased when case-insensitive and as typed otherwise. In auto mode X becomes *x*,
  // *.* becomes * and y? stays anchored, all stored as UTF-32.
  auto contains = compile_name_filter(" B ;a; ;C", CONTAINS, false, false);
  ASSERT_TRUE(contains.ok());
  EXPECT_EQ(std::get<NameFilterContains>(*contains).texts, (std::vector<std::string>{"b", "a", "c"}));
  auto exact = compile_name_filter("B;a", EXACT, true, false);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(std::get<NameFilterExact>(*exact).texts, (std::vector<std::string>{"B", "a"}));
  auto wildcard = compile_name_filter("X;*.*;y?", AUTO, false, false);
  ASSERT_TRUE(wildcard.ok());
  EXPECT_EQ(std::get<NameFilterWildcard>(*wildcard).patterns, (std::vector<std::u32string>{U"*x*", U"*", U"y?"}));
}

TEST(NameFilter, InvalidRegexGivesLastLineOfEngineMessage) {
  // A lone * is refused as a regex here, though it is a valid wildcard. The error is the fixed
  // prefix followed by one non-empty line with no line feed.
  for (const char* bad : {"(", "a)", "[z-a]", "*"}) {
    auto filter = compile_name_filter(bad, REGEX, false, false);
    ASSERT_FALSE(filter.ok()) << bad;
    const std::string& message = filter.error();
    ASSERT_TRUE(message.starts_with("Invalid regular expression: ")) << message;
    std::string detail = message.substr(std::string("Invalid regular expression: ").size());
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(detail.find('\n'), std::string::npos);
  }
  // Other modes take any text.
  EXPECT_TRUE(compile_name_filter("(", AUTO, false, false).ok());
}

TEST(NameFilter, RegexFilterIsSharedSafelyAcrossCopies) {
  auto filter = compile_name_filter("^x.*y$", REGEX, false, false);
  ASSERT_TRUE(filter.ok());
  // The copy must keep matching after the original is overwritten with an unrelated filter.
  NameFilter copy = *filter;
  filter = compile_name_filter("", AUTO, false, false);
  EXPECT_TRUE(name_matches(copy, "XaY", false));
  EXPECT_FALSE(name_matches(copy, "XaYz", false));
}

TEST(NameFilter, RegexThatRunsOutOfWorkIsAnErrorNotANo) {
  // The first branch backtracks exponentially in the run of a's; the second matches every name.
  auto filter = compile_name_filter("(a|aa)+(?=!)x|^(a|aa)+!$", REGEX, true, false);
  ASSERT_TRUE(filter.ok());
  const std::string short_text = std::string(10, 'a') + "!";
  const std::string long_text = std::string(60, 'a') + "!";
  const std::string other_text(60, 'b');
  NameText short_name(short_text);
  EXPECT_EQ(test_name(*filter, short_name, true), NameTest::Accepted);
  NameText long_name(long_text);
  EXPECT_EQ(test_name(*filter, long_name, true), NameTest::Error);
  EXPECT_FALSE(name_matches(*filter, long_text, true));
  NameText other(other_text);
  EXPECT_EQ(test_name(*filter, other, true), NameTest::Rejected);
}

TEST(SplitPatternList, TokensTrimmedAndNonEmpty) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // Splitting happens only at semicolons, with no quoting. Spaces inside a token are kept, and
  // Unicode white space at either end is trimmed.
  const Case cases[] = {
      {"a; ;b;", {"a", "b"}},
      {";;; ; ", {}},
      {"", {}},
      {"  one two ;three", {"one two", "three"}},
      {"\xE2\x80\x83x\xC2\xA0", {"x"}},  // em space and no-break space are White_Space
      {"\"a;b\"", {"\"a", "b\""}},       // no quoting
  };
  for (const Case& c : cases) EXPECT_EQ(split_pattern_list(c.text), c.tokens) << c.text;
}

TEST(WildcardToken, FormsDifferOnStarDotStarAndPlainWords) {
  struct Case {
    const char* token;
    WildcardForm form;
    bool case_sensitive;
    std::u32string expected;
  };
  // Only auto wraps a plain word in stars. Both forms turn *.* into a single * and lower-case the
  // token when case-insensitive, so É becomes é.
  const Case cases[] = {
      {"*.*", WildcardForm::Wildcard, true, U"*"},
      {"*.*", WildcardForm::Auto, true, U"*"},
      {"report", WildcardForm::Wildcard, true, U"report"},
      {"report", WildcardForm::Auto, true, U"*report*"},
      {"Re?ort", WildcardForm::Auto, false, U"re?ort"},
      {"A*", WildcardForm::Wildcard, false, U"a*"},
      {"\xC3\x89t\xC3\xA9", WildcardForm::Auto, false, U"*\u00e9t\u00e9*"},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_token(c.token, c.form, c.case_sensitive), c.expected) << c.token;
}

// The straightforward matcher with one back-tracking point at the last star.
bool reference_match(std::u32string_view p, std::u32string_view n) {
  // An empty name matches only a pattern made wholly of stars, including the empty pattern.
  if (n.empty()) return p.find_first_not_of(U'*') == std::u32string_view::npos;
  // star holds the index of the last * seen and star_n the name index it currently starts from;
  // npos means no star has been seen yet.
  std::size_t pi = 0, ni = 0, star = std::u32string_view::npos, star_n = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_n = ni;
    } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (star != std::u32string_view::npos) {
      ni = ++star_n;
      pi = star + 1;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

TEST(WildcardMatch, AgreesWithBacktrackingMatcherOnRandomInputs) {
  std::mt19937 rng(12345);
  const char32_t pattern_chars[] = {U'a', U'b', U'*', U'?'};
  const char32_t name_chars[] = {U'a', U'b'};
  // Patterns have up to six characters from a, b, * and ?, and names up to eight from a and b.
  // Every character is ASCII, so copying into std::string prints them faithfully.
  for (int i = 0; i < 200000; ++i) {
    std::u32string p, n;
    for (int k = rng() % 7; k > 0; --k) p.push_back(pattern_chars[rng() % 4]);
    for (int k = rng() % 9; k > 0; --k) n.push_back(name_chars[rng() % 2]);
    ASSERT_EQ(wildcard_match(p, n), reference_match(p, n))
        << "pattern " << std::string(p.begin(), p.end()) << " name " << std::string(n.begin(), n.end());
  }
}

TEST(WildcardMatch, ManyStarsOnALongNameStaysQuick) {
  // A shape that makes naive back-tracking matchers explode.
  std::u32string pattern;
  // Forty *a pairs and then *b run against four thousand a's. The match fails without a b and
  // succeeds once one is appended. The test sets no time limit of its own.
  for (int i = 0; i < 40; ++i) pattern += U"*a";
  pattern += U"*b";
  std::u32string name(4000, U'a');
  EXPECT_FALSE(wildcard_match(pattern, name));
  name.push_back(U'b');
  EXPECT_TRUE(wildcard_match(pattern, name));
}

}  // namespace
}  // namespace quarvex
