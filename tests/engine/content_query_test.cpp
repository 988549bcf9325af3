#include "engine/content_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "engine/unicode_text.h"

namespace quarvex {
namespace {

ContentOptions options(std::string pattern, ContentMode mode = ContentMode::Text,
                       bool case_sensitive = false) {
  ContentOptions o;
  o.pattern = std::move(pattern);
  o.enabled = true;
  o.mode = mode;
  o.case_sensitive = case_sensitive;
  return o;
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += piece;
  return s;
}

const std::string LIMIT = "Content search pattern is limited to 4096 characters.";

TEST(CompileContentQuery, OffIsNoQueryWhateverThePattern) {
  ContentOptions o = options("", ContentMode::Hex);
  o.enabled = false;
  const auto compiled = compile_content_query(o);
  ASSERT_TRUE(compiled.ok());
  EXPECT_FALSE(compiled->has_value());
}

TEST(CompileContentQuery, Refusals) {
  struct Case {
    const char* why;
    ContentOptions options;
    std::string message;
  };
  const std::string dotted_i_text = repeat("a", 4095) + "\u0130";
  const Case cases[] = {
      {"empty text", options(""), "Enter a file content search pattern."},
      {"empty regex", options("", ContentMode::Regex), "Enter a file content search pattern."},
      {"empty HEX", options("", ContentMode::Hex), "Enter a file content search pattern."},
      {"HEX of spaces", options("   ", ContentMode::Hex), "Enter a HEX byte pattern."},
      {"bad HEX", options("5G", ContentMode::Hex),
       "Invalid HEX byte. Use 00\u2013FF, ?? or ** for a whole-byte wildcard."},
      {"4097 text characters", options(repeat("x", 4097)), LIMIT},
      {"U+0130 folds to two", options(dotted_i_text), LIMIT},
      {"4097 regex characters", options(repeat("\u00E9", 4097), ContentMode::Regex), LIMIT},
  };
  for (const auto& c : cases) {
    const auto compiled = compile_content_query(c.options);
    ASSERT_FALSE(compiled.ok()) << c.why;
    EXPECT_EQ(compiled.error(), c.message) << c.why;
  }
  const auto bad_regex = compile_content_query(options("(", ContentMode::Regex));
  ASSERT_FALSE(bad_regex.ok());
  const std::string prefix = "Invalid content regular expression: ";
  EXPECT_EQ(bad_regex.error().substr(0, prefix.size()), prefix);
  EXPECT_GT(bad_regex.error().size(), prefix.size());  // the engine's own text follows
  // \C matches one byte of a character, so a match could end inside one: refused the same way,
  // in either case mode (the preview's find compiles through here too).
  for (const bool case_sensitive : {false, true}) {
    ContentOptions one_byte = options("caf\\C", ContentMode::Regex);
    one_byte.case_sensitive = case_sensitive;
    const auto refused = compile_content_query(one_byte);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().substr(0, prefix.size()), prefix);
  }
}

TEST(CompileContentQuery, LimitsCountCharacters) {
  const std::string dotted_i_text = repeat("a", 4095) + "\u0130";
  for (const auto& o : {options(repeat("x", 4096)), options(dotted_i_text, ContentMode::Text, true),
                        options(repeat("\u00E9", 4096), ContentMode::Regex)}) {
    const auto compiled = compile_content_query(o);
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    EXPECT_TRUE(compiled->has_value());
  }
}

TEST(CompileContentQuery, LiteralFoldingAndFailureTable) {
  struct Case {
    const char* why;
    ContentOptions options;
    std::u32string chars;
    std::vector<std::size_t> failure;
  };
  const Case cases[] = {
      {"folded", options("\u00C4B"), U"\u00E4b", {0, 0}},
      {"case-sensitive stays", options("\u00C4B", ContentMode::Text, true), U"\u00C4B", {0, 0}},
      {"spaces kept", options(" a "), U" a ", {0, 0, 1}},
      {"abab", options("abab"), U"abab", {0, 0, 1, 2}},
      {"aaaa", options("aaaa"), U"aaaa", {0, 1, 2, 3}},
      {"abc", options("abc"), U"abc", {0, 0, 0}},
      {"U+0130 folds to i and a dot", options("\u0130"), U"i\u0307", {0, 0}},
      {"any other mode value is Text", options("Ab", static_cast<ContentMode>(7)), U"ab", {0, 0}},
  };
  for (const auto& c : cases) {
    const auto compiled = compile_content_query(c.options);
    ASSERT_TRUE(compiled.ok() && compiled->has_value()) << c.why;
    const ContentQuery& q = **compiled;
    EXPECT_EQ(std::u32string(q.literal_chars.begin(), q.literal_chars.end()), c.chars) << c.why;
    EXPECT_EQ(q.kmp_failure, c.failure) << c.why;
    EXPECT_FALSE(q.line_regex.has_value());
    EXPECT_FALSE(q.hex.has_value());
  }
}

TEST(CompileContentQuery, EachModeHoldsOnlyItsPartAndCopiesTheOptions) {
  ContentOptions o = options("a.c", ContentMode::Regex);
  o.stashed_pattern = "other";
  o.whole_words = true;
  o.skip_binary = true;
  o.encoding = TextEncoding::Utf16Be;
  const auto regex = compile_content_query(o);
  ASSERT_TRUE(regex.ok() && regex->has_value());
  const ContentQuery& q = **regex;
  EXPECT_TRUE(q.line_regex.has_value());
  EXPECT_FALSE(q.hex.has_value());
  EXPECT_TRUE(q.literal_chars.empty() && q.kmp_failure.empty());
  EXPECT_EQ(q.pattern, "a.c");
  EXPECT_EQ(q.stashed_pattern, "other");
  EXPECT_TRUE(q.enabled && q.whole_words && q.skip_binary && !q.case_sensitive);
  EXPECT_EQ(q.encoding, TextEncoding::Utf16Be);
  EXPECT_EQ(q.mode, ContentMode::Regex);

  const auto hex = compile_content_query(options("4B ??", ContentMode::Hex));
  ASSERT_TRUE(hex.ok() && hex->has_value());
  EXPECT_TRUE((*hex)->hex.has_value());
  EXPECT_EQ((*hex)->hex->byte_count, 2u);
  EXPECT_FALSE((*hex)->line_regex.has_value());
  EXPECT_TRUE((*hex)->literal_chars.empty());
}

TEST(LineRegex, OptionsOfTheLineExpression) {
  struct Case {
    const char* why;
    const char* pattern;
    bool case_sensitive;
    std::string haystack;
    bool matches;
  };
  const Case cases[] = {
      {"case-insensitive", "\u00C9T\u00C9", false, "l'\u00E9t\u00E9", true},
      {"case-sensitive", "\u00C9T\u00C9", true, "l'\u00E9t\u00E9", false},
      {"not anchored", "b", true, "abc", true},
      {"$ only at the end", "a$", true, "a\rb", false},
      {"$ is not before a CR", "a$", true, "a\r", false},
      {"Unicode \\w", "^\\w+$", true, "\u00E9t\u00E9", true},
      {"Unicode \\d", "^\\d$", true, "\u0663", true},
      {"dot is one character", "^.$", true, "\u00E9", true},
      {"empty haystack", "^$", true, "", true},
  };
  for (const auto& c : cases) {
    const auto regex = LineRegex::compile(c.pattern, c.case_sensitive);
    ASSERT_TRUE(regex.ok()) << c.why;
    const auto matched = regex->is_match(c.haystack);
    ASSERT_TRUE(matched.ok()) << c.why;
    EXPECT_EQ(*matched, c.matches) << c.why;
  }
}

TEST(LineRegex, MatchLimitIsAFailureNotANoMatch) {
  const auto regex = LineRegex::compile("^(a+)+$", true);
  ASSERT_TRUE(regex.ok());
  const auto matched = regex->is_match(std::string(40, 'a') + "!");
  EXPECT_FALSE(matched.ok());
}

// A line of words with a lazy class repeat at every start, as prose and minified code have.
std::string prose_line(std::size_t bytes) {
  const char* words[] = {"the ", "quiet ", "river ", "runs ", "under ", "old ", "stone ", "bridges "};
  std::string line;
  for (std::size_t i = 0; line.size() < bytes; ++i) line += words[(i * 5 + 3) % 8];
  return line;
}

std::string minified_line(std::size_t bytes) {
  std::string line;
  for (int i = 0; line.size() < bytes; ++i)
    line += "var a" + std::to_string(i) + "=function(b,c){return b+c*" + std::to_string(i % 97) + "};";
  return line;
}

// Every attempt that the engine finishes under its own default match limit is finished, on a line
// of any length, with or without a cancel flag to watch, on any thread: the answers are the
// engine's own. A lazy repeat over a long line is answered at once, as the engine's own search
// does; one costly attempt anywhere (a few million steps) is not cut short.
TEST(LineRegex, AttemptsWithinTheEnginesLimitAreFinished) {
  const std::string ab = [] {
    std::string s;
    for (int i = 0; s.size() < 40'000; ++i) s += (i * 31 / 7) % 2 ? 'a' : 'b';
    return s;
  }();
  const std::string minified = minified_line(1'000'000);
  const std::string prose = prose_line(50'000);
  const std::string long_prose = prose_line(200'000);
  const struct {
    const char* why;
    const char* pattern;
    std::string text;
    std::optional<std::pair<std::size_t, std::size_t>> found;
  } cases[] = {
      {"lazy class repeat over prose", "[a-z ]+?[?!]", prose, std::nullopt},
      {"lazy class repeat, then the match", "[a-z ]+?[?!]", prose + "Why?", std::pair{prose.size() + 1, prose.size() + 4}},
      {"lazy range repeat over letters", "[ -z]*?[!?]", ab, std::nullopt},
      {"lazy repeat over a minified line", "[a-z0-9(){};,=+* ]+?[@#]", minified, std::nullopt},
      {"lazy repeat to the end of a minified line", "[a-z0-9(){};,=+* ]+?[@#]", minified + "#",
       std::pair{0, minified.size() + 1}},
      {"millions of steps in one attempt", "(?:a?){21}a{21}", std::string(21, 'a'), std::pair{0, 21}},
      {"millions of steps, then no match", "^(x+x+)+y", "xxxxxxxxxxxxxxxxxxxxxx!y", std::nullopt},
      {"a costly attempt far into a long line", "(?:a?){20}a{20}|zz", long_prose + std::string(20, 'a'),
       std::pair{long_prose.size(), long_prose.size() + 20}},
  };
  const std::atomic<bool> never{false};
  for (const auto& c : cases) {
    const auto regex = LineRegex::compile(c.pattern, true);
    ASSERT_TRUE(regex.ok()) << c.why;
    for (const std::atomic<bool>* cancel : {&never, static_cast<const std::atomic<bool>*>(nullptr)}) {
      std::optional<Result<std::optional<std::pair<std::size_t, std::size_t>>>> found;
      std::thread other([&] { found = regex->find_at(c.text, 0, cancel); });
      other.join();
      ASSERT_TRUE(found->ok()) << c.why << ": " << found->error();
      EXPECT_EQ(**found, c.found) << c.why << (cancel ? ", watched" : "");
    }
  }
}

// Long lines that cost little per start position, or a lot at one of them only, are answered.
TEST(LineRegex, LongLinesAreAnswered) {
  std::string words;
  while (words.size() < 1'000'000) words += "alpha beta gamma delta ";
  const std::string a_run(5000, 'a');
  const struct {
    const char* why;
    const char* pattern;
    std::string text;
    std::optional<std::pair<std::size_t, std::size_t>> found;
  } cases[] = {
      {"a match at the far end", "delta q|z$", words + "z", std::pair{words.size(), words.size() + 1}},
      {"an attempt at every word", "\\b(\\w+)\\s\\1\\d", words, std::nullopt},
      {"one long attempt", "^a.*b$", "a" + std::string(999'998, 'x') + "b", std::pair{0, 1'000'000}},
      // The first start is costly and fails; the later ones are cheap again and find the match.
      {"a costly start, then a match", "^(a|b)*c|xyz", a_run + "xyz", std::pair{5000, 5003}},
      // On a short line too.
      {"a short line with one costly attempt", "^(x+x+)+y|z", std::string(18, 'x') + "z", std::pair{18, 19}},
      {"group iterations over the whole line", "^(?:ab)+$", [] {
         std::string s;
         for (int i = 0; i < 500'000; ++i) s += "ab";
         return s;
       }(), std::pair{0, 1'000'000}},
  };
  const std::atomic<bool> never{false};
  for (const auto& c : cases) {
    const auto regex = LineRegex::compile(c.pattern, true);
    ASSERT_TRUE(regex.ok()) << c.why;
    for (const std::atomic<bool>* cancel : {&never, static_cast<const std::atomic<bool>*>(nullptr)}) {
      const auto found = regex->find_at(c.text, 0, cancel);
      ASSERT_TRUE(found.ok()) << c.why << ": " << found.error();
      EXPECT_EQ(*found, c.found) << c.why << (cancel ? ", watched" : "");
    }
  }
}

// The engine's own syntax keeps its meaning: settings that must lead the pattern, alternatives at
// the top, a quote or a comment that runs to its end, \G.
TEST(LineRegex, PatternsKeepTheirMeaning) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"(*UCP)(*LIMIT_MATCH=100000)^\\w$", "\u00E9", true},
      {"zzz|b", "abc", true},
      {"a|zzz", "bcd", false},
      {"x\\Q.*", "ax.*", true},
      {"x\\Q.*", "axyz", false},
      {"(?x) b c  # a trailing comment", "abc", true},
      {"(?x) b d  # a trailing comment", "abc", false},
      {"\\Gb", "ab", false},
      {"\\Ga", "ab", true},
      {"(?C1)b", "ab", true},  // the user's own callout is ignored
  };
  for (const auto& c : cases) {
    const auto regex = LineRegex::compile(c.pattern, true);
    ASSERT_TRUE(regex.ok()) << c.pattern << ": " << regex.error();
    const auto matched = regex->is_match(c.text);
    ASSERT_TRUE(matched.ok()) << c.pattern << ": " << matched.error();
    EXPECT_EQ(*matched, c.matches) << c.pattern;
  }
}

// The literal of a compiled expression: the pattern's own where it has one, else the engine's
// first or last required code unit, but never one that an inline option could make caseless.
TEST(LineRegex, RequiredLiteralAndLineLocality) {
  struct Case {
    const char* pattern;
    bool case_sensitive;
    std::optional<RequiredLiteral> literal;
  };
  const Case cases[] = {
      {"FatalException: code \\d+", true, RequiredLiteral{"FatalException: code ", false}},
      {"FatalException: code \\d+", false, RequiredLiteral{"fatalexception: code ", true}},
      {"\\x41BC", true, RequiredLiteral{"A", false}},  // from the engine
      {"\\x41BC", false, std::nullopt},
      {"(a|b)x\\d", true, RequiredLiteral{"x", false}},
      {"(?i)ab\\x41", true, std::nullopt},
      {"foo|bar", true, std::nullopt},
      {"foo\\n|bar\\n", true, std::nullopt},  // a line feed is in no line
      // The engine may take either case of a first or last letter without saying so.
      {"Error|error", true, RequiredLiteral{"r", false}},  // the last r is certain
      {"[Tt][Oo][Dd][Oo]", true, RequiredLiteral{"t", true}},
      {"x|X", true, RequiredLiteral{"x", true}},
      {"\\d[Yy]", true, RequiredLiteral{"y", true}},
      {"\\x{45}rror|Error", true, RequiredLiteral{"E", false}},
      {"\\x{65}|E", true, RequiredLiteral{"e", true}},  // the other case named by its code
      {"\\x{45}rrox|erroX", true, RequiredLiteral{"e", true}},
      {"Ex|ex", true, RequiredLiteral{"x", false}},  // the last x is certain, and preferred
  };
  for (const auto& c : cases) {
    auto regex = LineRegex::compile(c.pattern, c.case_sensitive);
    ASSERT_TRUE(regex.ok()) << c.pattern;
    const RequiredLiteral* literal = regex->required_literal();
    ASSERT_EQ(literal != nullptr, c.literal.has_value()) << c.pattern;
    if (literal) {
      EXPECT_EQ(*literal, *c.literal) << c.pattern;
    }
  }
  EXPECT_TRUE(LineRegex::compile("colou?r|flavou?r", false)->matches_within_a_line());
  EXPECT_FALSE(LineRegex::compile("^colou?r", false)->matches_within_a_line());
}

// Backtracking verbs keep their meaning on lines of any length: the answer over a long line is the
// one over the same text short (the expression alone decides; what the verbs mean must not change
// when the line is long enough to be searched in parts or watched for a cancel).
TEST(LineRegex, VerbsMeanTheSameOnLongLines) {
  const std::atomic<bool> never{false};
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"(*PRUNE)x|-", "a-b", false},   {"(*PRUNE)x|-", "a-x", true},  {"(*SKIP)x|-", "a-b", false},
      {"(*COMMIT)x|-", "a-b", false},  {"(*COMMIT)abc", "xyzabc", true}, {"(*COMMIT)abc", "aab-", false},
      {"(*COMMIT)", "any", true},      {"a(*COMMIT)b|-", "aa-ab", false}, {"a+(*SKIP)b|-", "aab-", true},
      {"(*UTF)(*PRUNE)x|-", "a-b", false}, {"(*LIMIT_MATCH=99999)(*SKIP)x|-", "a-b", false},
      {"(*THEN)x|-", "a-b", true},
  };
  for (const auto& c : cases) {
    const auto regex = LineRegex::compile(c.pattern, true);
    ASSERT_TRUE(regex.ok()) << c.pattern << ": " << regex.error();
    for (const std::size_t before : {0u, 300u, 5000u, 200'000u}) {
      for (const std::atomic<bool>* cancel : {&never, static_cast<const std::atomic<bool>*>(nullptr)}) {
        const auto matched = regex->is_match(std::string(before, 'q') + c.text, cancel);
        ASSERT_TRUE(matched.ok()) << c.pattern << ": " << matched.error();
        EXPECT_EQ(*matched, c.matches) << c.pattern << " over " << c.text << " after " << before;
      }
    }
  }
}

// Raised during a match that would go on for minutes, the cancel flag stops it: in a search made
// in parts, and in one that \G keeps whole.
TEST(LineRegex, CancelStopsALongMatch) {
  const std::string line(1'000'000, 'x');  // twenty minutes of attempts
  for (const char* pattern : {"(x|y)+z", "(x|y)+z|\\Gq"}) {
    const auto regex = LineRegex::compile(pattern, true);
    ASSERT_TRUE(regex.ok()) << pattern;
    std::atomic<bool> cancel{false};
    std::thread raise([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel = true;
    });
    const auto matched = regex->is_match(line, &cancel);
    raise.join();
    ASSERT_FALSE(matched.ok()) << pattern;
    EXPECT_EQ(matched.error(), REGEX_CANCELLED) << pattern;
  }
}

TEST(FoldingAndWordCharacters, Tables) {
  const std::pair<char32_t, std::u32string> folds[] = {
      {U'A', U"a"},      {U'z', U"z"},       {0x00B5, U"\u00B5"}, {0x00C0, U"\u00E0"},
      {0x0130, U"i\u0307"}, {0x03A3, U"\u03C3"}, {0x00DF, U"\u00DF"}, {0x212A, U"k"},
      {0x0401, U"\u0451"}, {0x1E9E, U"\u00DF"}, {0x10400, U"\U00010428"},
  };
  for (const auto& [c, expected] : folds) {
    char32_t out[3];
    const std::size_t n = fold_lower_char(c, out);
    EXPECT_EQ(std::u32string(out, n), expected) << std::hex << unsigned(c);
  }
  const std::pair<char32_t, bool> words[] = {
      {U'_', true},   {U'a', true},   {U'Z', true},   {U'7', true},   {U'-', false},
      {U' ', false},  {0x00AA, true}, {0x00B2, true}, {0x00BD, true}, {0x2167, true},
      {0x00E9, true}, {0x0663, true}, {0x093E, true}, {0x0301, false}, {0xFFFD, false},
      {0x00A0, false}, {0x00D7, false}, {0x4E2D, true},
  };
  for (const auto& [c, expected] : words) EXPECT_EQ(is_word_char(c), expected) << std::hex << unsigned(c);
}

}  // namespace
}  // namespace quarvex
