#include "engine/content_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/unicode_text.h"
#include "support/compile_query.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace quarvex {
namespace {

using std::string_literals::operator""s;
using test_support::compile;
using test_support::TempFolder;

// Serves bytes from memory, `max_read` at a time at most, and records each request.
struct MemoryReader {
  explicit MemoryReader(std::string content, std::size_t max = SIZE_MAX)
      : bytes(std::move(content)), max_read(max) {}

  std::string bytes;
  std::size_t max_read;
  std::size_t pos = 0;
  std::vector<std::size_t> requests;

  ContentReader reader() {
    return [this](char* buffer, std::size_t size) {
      requests.push_back(size);
      const std::size_t n = std::min({size, max_read, bytes.size() - pos});
      std::copy_n(bytes.data() + pos, n, buffer);
      pos += n;
      return ReadOutcome{n, std::nullopt};
    };
  }
};

// Read sizes that put chunk ends all over the content; the probes still hold what the encoding
// detection and the binary test of the fixtures look at.
const ContentReadSizes READ_SIZES[] = {{}, {32, 1}, {33, 5}, {40, 7}, {64, 64}};

// The answer of a query over `bytes`, which must be the same at every read size.
Result<bool> match_bytes(const ContentQuery& query, const std::string& bytes) {
  std::optional<Result<bool>> first;
  for (const auto sizes : READ_SIZES) {
    MemoryReader memory{bytes};
    std::atomic<bool> cancel{false};
    Result<bool> r = match_content_stream(query, memory.reader(), cancel, sizes);
    if (!first) {
      first = r;
    } else {
      EXPECT_EQ(r.ok(), first->ok()) << "probe " << sizes.probe << " chunk " << sizes.chunk;
      if (r.ok() && first->ok()) {
        EXPECT_EQ(*r, **first) << "probe " << sizes.probe << " chunk " << sizes.chunk;
      }
    }
  }
  return *first;
}

bool matches(const ContentQuery& query, const std::string& bytes) {
  const auto r = match_bytes(query, bytes);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() && *r;
}

std::string utf16(std::u32string_view text, bool little_endian) {
  std::string out;
  auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
  };
  for (char32_t c : text) {
    if (c >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string windows_1252(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    EXPECT_TRUE(c < 0x80 || (c >= 0xA0 && c <= 0xFF) || c == 0x20AC);
    out.push_back(c == 0x20AC ? '\x80' : static_cast<char>(c));
  }
  return out;
}

TEST(ContentMatcher, SameTextInEveryEncodingGivesTheSameMatches) {
  const std::u32string text =
      U"Caf\u00E9 cr\u00E8me: 5\u20AC each.\r\nNa\u00EFve R\u00C9SUM\u00C9 line\n_under word2\n";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"UTF-8", u32_to_utf8(text)},
      {"UTF-8 mark", "\xEF\xBB\xBF" + u32_to_utf8(text)},
      {"UTF-16 LE mark", "\xFF\xFE" + utf16(text, true)},
      {"UTF-16 BE mark", "\xFE\xFF" + utf16(text, false)},
      {"UTF-16 LE detected", utf16(text, true)},
      {"UTF-16 BE detected", utf16(text, false)},
      {"Windows-1252 detected", windows_1252(text)},
  };
  struct Case {
    const char* pattern;
    ContentMode mode;
    bool case_sensitive, whole_words, expected;
  };
  const Case cases[] = {
      {"caf\u00C9", ContentMode::Text, false, false, true},
      {"caf\u00C9", ContentMode::Text, true, false, false},
      {"r\u00E9sum\u00E9", ContentMode::Text, false, true, true},
      {"5\u20AC", ContentMode::Text, true, false, true},
      {"word", ContentMode::Text, false, true, false},  // word2 has a digit after it
      {"under", ContentMode::Text, false, true, false},  // _under has an underscore before it
      {"each.$", ContentMode::Regex, true, false, true},  // CR LF line end
      {"^na\u00EFve r\u00E9sum\u00E9 line$", ContentMode::Regex, false, false, true},
      {"^Na\u00EFve r\u00E9sum\u00E9", ContentMode::Regex, true, false, false},
      {"\\d\u20AC", ContentMode::Regex, true, false, true},
      {"absent", ContentMode::Text, false, false, false},
  };
  for (const auto& c : cases) {
    const ContentQuery query = compile(c.pattern, c.mode, c.case_sensitive, c.whole_words);
    for (const auto& [name, bytes] : files)
      EXPECT_EQ(matches(query, bytes), c.expected) << c.pattern << " in " << name;
  }
}

TEST(ContentMatcher, ChosenEncodingsDecodeWithoutMarks) {
  const std::u32string text = U"\u00FCber gr\u00F6\u00DFe";
  const ContentQuery le = compile("gr\u00D6\u00DFE", ContentMode::Text, false, false, TextEncoding::Utf16Le);
  const ContentQuery be = compile("gr\u00D6\u00DFE", ContentMode::Text, false, false, TextEncoding::Utf16Be);
  const ContentQuery cp = compile("gr\u00D6\u00DFE", ContentMode::Text, false, false, TextEncoding::Windows1252);
  EXPECT_TRUE(matches(le, utf16(text, true)));
  EXPECT_FALSE(matches(le, utf16(text, false)));
  EXPECT_TRUE(matches(be, utf16(text, false)));
  EXPECT_TRUE(matches(cp, windows_1252(text)));
  EXPECT_FALSE(matches(cp, u32_to_utf8(text)));
}

TEST(ContentMatcher, WholeWords) {
  struct Case {
    const char* why;
    const char* pattern;
    std::string text;
    bool whole_words, expected;
  };
  const Case cases[] = {
      {"alone", "cat", "cat", true, true},
      {"plural", "cat", "cats", true, false},
      {"before a full stop", "cat", "a cat.", true, true},
      {"before the end after others", "cat", "cats cat", true, true},
      {"underscore before", "cat", "_cat", true, false},
      {"digit before", "cat", "1cat", true, false},
      {"digit after", "cat", "cat1", true, false},
      {"accented letter before", "cat", "\u00E9cat", true, false},
      {"accented letter after", "cat", "cat\u00E9", true, false},
      {"Arabic-Indic digit after", "cat", "cat\u0663", true, false},
      {"combining mark after is no word char", "cat", "cat\u0301", true, true},
      {"overlap without whole words", "aa", "aaa", false, true},
      {"first word of aa aaa", "aa", "aa aaa", true, true},
      {"aaa alone", "aa", "aaa", true, false},
      {"edges of the match, not the pattern", "-x", "a-x b", true, false},
      {"-x after a space", "-x", "a -x", true, true},
      {"the dot the capital I folds to is no word character", "i", "\u0130", true, true},
      {"the dotted i contains an i", "i", "\u0130", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(compile(c.pattern, ContentMode::Text, false, c.whole_words), c.text), c.expected)
        << c.why;
}

TEST(ContentMatcher, FoldingIsPerCharacter) {
  EXPECT_FALSE(matches(compile("STRASSE"), "stra\u00DFe"));
  EXPECT_TRUE(matches(compile("STRA\u00DFE"), "stra\u00DFe"));
  EXPECT_TRUE(matches(compile("\u03C3"), "\u03A3"));
  EXPECT_FALSE(matches(compile("Cat", ContentMode::Text, true), "cat"));
  // The two characters outside ASCII that fold into it, in both decoder paths.
  for (const auto& text : {std::u32string(U"x\u212A"), std::u32string(U"x\u0130")}) {
    const ContentQuery q = compile(text[1] == 0x212A ? "K" : "I");
    EXPECT_TRUE(matches(q, u32_to_utf8(text)));
    EXPECT_TRUE(matches(q, "\xFF\xFE" + utf16(text, true)));
    EXPECT_FALSE(matches(compile("k", ContentMode::Text, true), u32_to_utf8(text)));
  }
}

// The decoder skips bytes that cannot start a match; over random bytes full of cut, invalid and
// folding sequences, the answer must be that of decoding everything, folding and searching.
TEST(ContentMatcher, SkippingAgreesWithDecodingEverything) {
  struct Collect final : CharSink {
    std::u32string chars;
    bool accept_char(char32_t c) override {
      chars.push_back(c);
      return false;
    }
  };
  auto reference = [](const ContentQuery& q, const std::string& bytes) {
    const DetectedEncoding detected = detect_encoding(bytes, q.encoding);
    DecoderState state(detected.encoding);
    Collect sink;
    decode_into_sink(state, std::string_view(bytes).substr(detected.mark_length), false, sink);
    decode_into_sink(state, {}, true, sink);
    std::u32string folded;
    for (char32_t c : sink.chars) {
      char32_t out[3];
      const std::size_t n = q.case_sensitive ? (out[0] = c, 1) : fold_lower_char(c, out);
      folded.append(out, n);
    }
    const std::u32string needle(q.literal_chars.begin(), q.literal_chars.end());
    return folded.find(needle) != std::u32string::npos;
  };
  const unsigned char alphabet[] = {'x', 'X', 'y', 'Y', 'i', 'I', 'k', 'K', ' ', '\n', 0x00, 0x80,
                                    0xA9, 0xB0, 0xBF, 0xC3, 0xC4, 0xE2, 0x84, 0xAA, 0xEF, 0xBB,
                                    0xF0, 0x9F, 0xFF};
  std::vector<ContentQuery> queries;
  // Two-character starts are tested as byte pairs: a second character of i or k (which U+0130 and
  // the Kelvin sign fold to), a non-letter, and a pattern of three.
  for (const char* pattern : {"xy", "XY", "yx", "i", "k", "ki", "xk", "x ", "xyx", "y\u00C3", "\u00E9x", "x\u0130"})
    for (const bool case_sensitive : {false, true})
      for (const TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Windows1252})
        queries.push_back(compile(pattern, ContentMode::Text, case_sensitive, false, encoding));
  std::mt19937 rng(20240611);
  for (int round = 0; round < 1200; ++round) {
    // Short texts of the whole alphabet, then long ASCII runs (past the scan's 16 and 32 bytes
    // at a time) with the alphabet's bytes sprinkled in at any place.
    const bool long_runs = round >= 600;
    std::string bytes(rng() % (long_runs ? 300 : 90), '\0');
    for (char& b : bytes) {
      b = static_cast<char>(!long_runs || rng() % 12 == 0 ? alphabet[rng() % std::size(alphabet)] : 'a' + rng() % 3);
    }
    for (const auto& q : queries) {
      ASSERT_EQ(matches(q, bytes), reference(q, bytes))
          << q.pattern << " case-sensitive " << q.case_sensitive << " encoding " << int(q.encoding)
          << " round " << round;
    }
  }
}

TEST(ContentMatcher, MatchesAcrossTheProbeAndChunks) {
  // With the real read sizes: the needle straddles the probe's end and a chunk's end.
  const std::string needle = " n\u00E9edle ";
  for (std::size_t at : {CONTENT_PROBE_BYTES - 2, CONTENT_PROBE_BYTES + CONTENT_CHUNK_BYTES - 3}) {
    std::string bytes(at, 'x');
    bytes += needle + std::string(100, 'y');
    for (const auto& q : {compile("N\u00C9EDLE"), compile("n\u00E9edle", ContentMode::Text, true, true),
                          compile("^ n.edle $", ContentMode::Regex)}) {
      MemoryReader memory{bytes};
      std::atomic<bool> cancel{false};
      if (q.line_regex) memory.bytes[at - 1] = '\n', memory.bytes.replace(at + needle.size(), 1, "\n");
      const auto r = match_content_stream(q, memory.reader(), cancel);
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(*r) << q.pattern << " at " << at;
    }
  }
}

TEST(ContentMatcher, RegexLines) {
  struct Case {
    const char* why;
    const char* pattern;
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"CR LF line end is stripped", "foo$", "foo\r\nbar\r\n", true},
      {"last line keeps its lone CR", "foo$", "bar\nfoo\r", false},
      {"last line without LF is tested", "foo$", "bar\nfoo", true},
      {"only one CR is stripped", "foo\\r$", "foo\r\r\n", true},
      {"empty first line", "^$", "\n", true},
      {"empty file", "^$", "", false},
      {"empty middle line", "^$", "a\n\nb", true},
      {"empty last line is not tested", "^$", "a\n", false},
      {"no line spans two lines", "a.b", "a\nb", false},
      {"^ is the line start", "^b", "a\nb\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(compile(c.pattern, ContentMode::Regex), c.text), c.expected) << c.why;
}

TEST(ContentMatcher, RegexLineLimitCountsDecodedBytes) {
  const ContentQuery q = compile("^never$", ContentMode::Regex);
  const ContentQuery early = compile("^first$", ContentMode::Regex);
  auto run = [](const ContentQuery& query, std::string bytes) {
    MemoryReader memory{std::move(bytes)};
    std::atomic<bool> cancel{false};
    return match_content_stream(query, memory.reader(), cancel);
  };
  const std::string exact(MAX_REGEX_LINE_BYTES, 'a');
  auto r = run(q, exact + "\n");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  r = run(q, exact + "\r\n");  // the CR counts until the line feed removes it
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), REGEX_LINE_TOO_LONG);
  r = run(q, exact + "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), REGEX_LINE_TOO_LONG);
  // Decoded UTF-8 bytes count: 1252 bytes E9 become two bytes each.
  r = run(compile("^never$", ContentMode::Regex, false, false, TextEncoding::Windows1252),
          std::string(MAX_REGEX_LINE_BYTES / 2, '\xE9') + "\xE9\n");
  ASSERT_FALSE(r.ok());
  // A match in an earlier line ends the test before the long line.
  r = run(early, "first\n" + exact + "aa\n");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
}

// The line expression the plain way: the whole content decoded at once, split at its line feeds,
// every line tested on its own.
Result<bool> every_line_tested(const ContentQuery& query, const std::string& bytes) {
  const DetectedEncoding detected =
      detect_encoding(std::string_view(bytes).substr(0, CONTENT_PROBE_BYTES), query.encoding);
  struct Collect {
    std::string text;
    bool accept_char(char32_t c) {
      append_utf8(text, c);
      return false;
    }
  } all;
  DecoderState state(detected.encoding);
  decode_into_sink(state, std::string_view(bytes).substr(detected.mark_length), false, all);
  decode_into_sink(state, std::string_view(), true, all);
  auto test = [&](std::string_view line) -> Result<bool> {
    if (line.size() > MAX_REGEX_LINE_BYTES) return fail(REGEX_LINE_TOO_LONG);
    auto found = query.line_regex->is_match(line);
    if (!found) return fail("RegEx content search: " + found.error());
    return *found;
  };
  std::string_view rest = all.text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf == std::string_view::npos) return test(line);  // the last line keeps its CR
    if (line.size() > MAX_REGEX_LINE_BYTES) return fail(REGEX_LINE_TOO_LONG);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto r = test(line);
    if (!r || *r) return r;
    rest.remove_prefix(lf + 1);
  }
  return false;
}

// Lines passed over for lacking the expression's literal, undecoded bytes and blocks of lines
// searched at once give exactly the answers of testing every decoded line, at every read size,
// in every encoding and both cases.
TEST(ContentMatcher, RegexAgreesWithTestingEveryLine) {
  const char* patterns[] = {
      "FatalException: code \\d+", "code \\d{4}$", "colou?r", "foo|bar", "^abc$", "^$", "x*",
      "(?<=x)abc", "abc(?!d)", "\\Qa.b\\E", "\\bword\\b", "Kelvin", "strasse", "\u017F",
      "\u212Aelvin", "caf\u00E9", "\u00E9+", "x\uFFFDy", "a\\r$", "\\r", "(ab)+c", "(?:ab)?cd",
      "tab\\tx", "[^a]bc", "a\\sb", "\\S+abc", "(?i)ABC", "\\x41BC", "abc|", "t.b", "ab\\Kc",
      "\\B", "x.*\\b", "(?>x.*)\\b", "x.*+\\b", "colou?r|flavou?r", "[a-c]+b", "\\w+\\d", "q\\w*",
      "\u00E9|\u00FC", "(?:.)\\b", "[^b]c|z", "\uFFFD|x\uFFFD", "\u00E9|a\u00E9",
  };
  const std::string texts[] = {
      "", "\n", "abc", "abc\r\n", "xabc\r\nabcd\n", "FatalException: code 1234\r\n",
      "pre\nFatalException: code x\nFatalException: code 77", "colour\ncolor", "kelvin\n",
      "\u212Aelvin\n", "\u017Ftrasse\n", "STRASSE\r", "caf\u00E9\n", "CAF\u00C9", "x\xFFy\n",
      "caf\xE9\n", "a\r\r\n", "a\r", "tab\tx", "TAB\tX\n", "a b\n", "word\nwords", "\xE2\x82\n",
      "xx\nab\nabc\n", "ABC\nabd\n", "zbc\n\nabab\n", "x\xC3\n\xA9y\n", "x\r\n", "ax\r\nq1\n",
      "\u00E9\nfoo\u00FC\n", "flavor\r\ncolour",
      std::string(70, 'q') + "\nqq xABC ab\xF0\x9F\x98\x80" "cd\n" + std::string(50, 'z'),
  };
  const TextEncoding encodings[] = {TextEncoding::Auto, TextEncoding::Utf8, TextEncoding::Windows1252,
                                    TextEncoding::Utf16Le};
  for (const char* pattern : patterns) {
    for (const bool case_sensitive : {true, false}) {
      for (const TextEncoding encoding : encodings) {
        const ContentQuery q = compile(pattern, ContentMode::Regex, case_sensitive, false, encoding);
        for (const std::string& text : texts) {
          const std::string bytes =
              encoding == TextEncoding::Utf16Le ? "\xFF\xFE" + utf16(utf8_to_u32(lossy_utf8(text)), true) : text;
          const auto expected = every_line_tested(q, bytes);
          const auto got = match_bytes(q, bytes);
          const std::string where = std::string(pattern) + (case_sensitive ? " (case-sensitive)" : "") +
                                    " encoding " + std::to_string(static_cast<int>(encoding)) + " over '" + text + "'";
          ASSERT_EQ(got.ok(), expected.ok()) << where;
          if (got.ok()) {
            EXPECT_EQ(*got, *expected) << where;
          }
        }
      }
    }
  }
}

// Undecoded lines are measured decoded where that can make them pass the limit: each ill-formed
// UTF-8 byte and each Windows-1252 byte 80 (the euro sign) becomes three bytes.
TEST(ContentMatcher, RegexLineLimitOverUndecodedBytes) {
  auto run = [](const ContentQuery& query, std::string bytes) {
    MemoryReader memory{std::move(bytes)};
    std::atomic<bool> cancel{false};
    return match_content_stream(query, memory.reader(), cancel);
  };
  const std::size_t third = MAX_REGEX_LINE_BYTES / 3;
  for (const char* pattern : {"^never$", "\\d"}) {
    const ContentQuery utf8 = compile(pattern, ContentMode::Regex, true, false, TextEncoding::Utf8);
    auto r = run(utf8, "ok\n" + std::string(third, '\xFF') + "\n");
    ASSERT_TRUE(r.ok()) << pattern;
    EXPECT_FALSE(*r);
    r = run(utf8, "ok\n" + std::string(third + 1, '\xFF') + "\nnever\n");
    ASSERT_FALSE(r.ok()) << pattern;
    EXPECT_EQ(r.error(), REGEX_LINE_TOO_LONG);
    r = run(utf8, "ok\n" + std::string(third + 1, '\xFF'));  // the last line, without a line feed
    ASSERT_FALSE(r.ok()) << pattern;
    EXPECT_EQ(r.error(), REGEX_LINE_TOO_LONG);
    const ContentQuery cp1252 = compile(pattern, ContentMode::Regex, true, false, TextEncoding::Windows1252);
    r = run(cp1252, std::string(third, '\x80') + "\n");
    ASSERT_TRUE(r.ok()) << pattern;
    EXPECT_FALSE(*r);
    r = run(cp1252, std::string(third + 1, '\x80') + "\n");
    ASSERT_FALSE(r.ok()) << pattern;
    EXPECT_EQ(r.error(), REGEX_LINE_TOO_LONG);
  }
  // A match in an earlier line still comes first, also from the same read as the long line.
  const ContentQuery early = compile("^fir?st$", ContentMode::Regex, true, false, TextEncoding::Utf8);
  auto r = run(early, "a\nfirst\n" + std::string(third + 1, '\xFF') + "\n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  r = run(early, "a\nfirst\n" + std::string(MAX_REGEX_LINE_BYTES + 1, 'x'));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
}

TEST(ContentMatcher, RegexMatchLimitIsAnError) {
  const auto r = match_bytes(compile("^(a+)+$", ContentMode::Regex, true), std::string(40, 'a') + "!\n");
  EXPECT_FALSE(r.ok());
}

// One line of a million characters where an attempt needs more than the engine's own match limit
// ends with the match-limit error; one whose every start position costs an attempt over the rest
// of the line (twenty minutes of them) is stopped by a cancel raised during the test, which ends
// as a cancel (false, no error) without waiting for the engine. (The expressions hold no literal
// that a match must contain, which would pass over the line without testing it.)
TEST(ContentMatcher, RegexLongLineEndsInTheMatchLimitOrTheCancel) {
  const std::atomic<bool> never{false};
  for (const char* pattern : {"^(a+)+[cd]", "(a|aa)+[cd]"}) {
    MemoryReader whole{std::string(1'000'000, 'a') + "\n"};
    const auto r = match_content_stream(compile(pattern, ContentMode::Regex), whole.reader(), never);
    ASSERT_FALSE(r.ok()) << pattern;
    EXPECT_EQ(r.error(), "RegEx content search: match limit exceeded") << pattern;
  }
  for (const char* pattern : {"(a|b)*[cd]", "(x|y)+[zw]"}) {
    MemoryReader memory{std::string(1'000'000, pattern[1])};
    std::atomic<bool> cancel{false};
    std::thread raise([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cancel = true;
    });
    const auto cancelled = match_content_stream(compile(pattern, ContentMode::Regex), memory.reader(), cancel);
    raise.join();
    ASSERT_TRUE(cancelled.ok()) << pattern << ": " << cancelled.error();
    EXPECT_FALSE(*cancelled) << pattern;
  }
  // With a required literal that the line lacks, the same line is answered at once.
  MemoryReader whole{std::string(1'000'000, 'a') + "\n"};
  const auto r = match_content_stream(compile("(a|b)*c", ContentMode::Regex), whole.reader(), never);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(*r);
}

// A line gets the engine's own answer whatever stands before it: long lines that a lazy repeat
// crosses at every start (prose, a minified script) and short ones with one attempt of millions
// of steps, each alone and after 3 MB of other lines.
TEST(ContentMatcher, RegexLinesGetTheEnginesAnswerWhereverTheyStand) {
  std::string words, letters, script;
  for (int i = 0; words.size() < 50'000; ++i) words += std::string("the quiet river runs under old stone ") + (i % 2 ? "bridges " : "");
  for (int i = 0; letters.size() < 40'000; ++i) letters += (i * 31 / 7) % 2 ? 'a' : 'b';
  for (int i = 0; script.size() < 1'000'000; ++i)
    script += "var a" + std::to_string(i) + "=function(b,c){return b+c*" + std::to_string(i % 97) + "};";
  std::string other;
  for (int i = 0; other.size() < 3'000'000; ++i) other += "Lorem ipsum dolor sit amet, line " + std::to_string(i) + ".\n";
  const struct {
    const char* pattern;
    std::string lines;
    bool matches;
  } cases[] = {
      {"[a-z ]+?[?!]", words + "\nWhy?\n", true},
      {"[a-z ]+?[?!]", words + "\n", false},
      {"[ -z]*?[!?]", letters + "\nsee: x!\n", true},
      {"[a-z0-9(){};,=+* ]+?[@#]", script + "\n", false},
      {"[a-z0-9(){};,=+* ]+?[@#]", script + "#\n", true},
      {"(?:a?){21}a{21}", std::string(21, 'a') + "\n", true},
      {"^(x+x+)+y", "xxxxxxxxxxxxxxxxxxxxxx!y\n", false},
  };
  for (const auto& c : cases) {
    const ContentQuery q = compile(c.pattern, ContentMode::Regex, true);
    for (const bool after_others : {false, true}) {
      MemoryReader memory{after_others ? other + c.lines : c.lines};
      const std::atomic<bool> never{false};
      const auto r = match_content_stream(q, memory.reader(), never);
      const std::string where = std::string(c.pattern) + (after_others ? " after 3 MB" : " alone");
      ASSERT_TRUE(r.ok()) << where << ": " << r.error();
      EXPECT_EQ(*r, c.matches) << where;
    }
  }
}

// A case-sensitive expression whose first or last letter the engine may take in either case is
// never passed over for a line holding the other case.
TEST(ContentMatcher, RegexCodeUnitOfEitherCase) {
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"Error|error", "an Error here\n"},  {"Error|error", "an error here\n"},
      {"[Tt][Oo][Dd][Oo]", "// todo: fix\n"}, {"[Tt][Oo][Dd][Oo]", "// TODO\n"},
      {"[Xx]", "nothing but x\n"},         {"\\d[Yy]", "in 3y\n"},
      {"x|X", "X"},                         {"\\x45rror|error", "an Error\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(matches(compile(c.pattern, ContentMode::Regex, true), c.text)) << c.pattern << " over " << c.text;
  }
  EXPECT_FALSE(matches(compile("Error|error", ContentMode::Regex, true), "ERROR\n"));
}

// The answer for a file's bytes does not depend on how many of its lines one read brings: lines
// that cost the expression work in proportion to their length squared, then the only match. The
// same bytes read in blocks of 4 KiB to 4 MiB, as UTF-8 and decoded from UTF-16, and with a
// line long enough to be counted item by item among the short ones.
TEST(ContentMatcher, RegexAnswerDoesNotDependOnTheReadBlock) {
  auto costly_lines = [](std::size_t length, std::size_t total) {
    std::string content;
    for (int i = 0; content.size() < total; ++i) content += std::string(length, i % 3 ? 'a' : 'b') + "\n";
    return content;
  };
  std::u32string wide;
  for (const char c : costly_lines(100, 1'000'000) + "abc\n") wide += static_cast<char32_t>(c);
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"100-byte lines", costly_lines(100, 3'000'000) + "abc\n"},
      {"300-byte lines", costly_lines(300, 3'000'000) + "abc\n"},
      {"UTF-16 LE", "\xFF\xFE" + utf16(wide, true)},
      {"a long line among them",
       costly_lines(300, 200'000) + std::string(300'000, 'x') + "\n" + costly_lines(300, 200'000) + "abc\n"},
  };
  const ContentQuery q = compile("(a|b)*[cd]", ContentMode::Regex, true);
  for (const auto& file : files) {
    for (const std::size_t chunk : {std::size_t{4} << 10, std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{4} << 20}) {
      MemoryReader memory{file.bytes};
      std::atomic<bool> cancel{false};
      const auto r = match_content_stream(q, memory.reader(), cancel, ContentReadSizes{CONTENT_PROBE_BYTES, chunk});
      ASSERT_TRUE(r.ok()) << file.name << ", " << chunk << "-byte reads: " << r.error();
      EXPECT_TRUE(*r) << file.name << ", " << chunk << "-byte reads";
    }
  }
}

// A stop of the whole process in the middle of a search changes nothing: the bound counts work.
// The child matches a file whose only match is on its last line, after lines that cost the
// expression work in proportion to their length squared, and is stopped for two seconds.
TEST(ContentMatcher, RegexAnswerOutlastsAPause) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += std::string(300, i % 3 ? 'a' : 'b') + "\n";
  content += "abc\n";
  const ContentQuery q = compile("(?<!x)(?:a|b)*[cd]", ContentMode::Regex, true);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // A group of its own, set on both sides before the stop: the test runner puts every test in its
  // one group, and a stopped member of an orphaned group is sent a hangup when a member exits
  // (seen ending this child while a busy suite ran).
  if (child == 0) setpgid(0, 0);
  else setpgid(child, child);
  if (child == 0) {
    MemoryReader memory{content};
    std::atomic<bool> cancel{false};
    const auto r = match_content_stream(q, memory.reader(), cancel);
    _exit(!r.ok() ? 2 : *r ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lands the stop in the search
  kill(child, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(child, SIGCONT);
  EXPECT_EQ(test_support::wait_child(child), 0) << "exit code 1: no match, 2: an error";
}

// The line expression against the engine itself, run plainly on every line (no prefilter, no
// blocks of lines, no parts, every attempt under the engine's default match limit): random
// expressions from pieces that the prefilters and the search in parts treat specially
// (case-sensitive alternations and two-letter classes, backtracking verbs, anchors, lookarounds,
// lazy repeats) over random texts with short lines and lines of 1 to 100 KB, some with
// characters of two and three bytes. Where the engine answers, the matcher answers the same,
// and never with an error.
TEST(ContentMatcher, RegexAgreesWithTheEngineOnEveryLine) {
  const char* pieces[] = {
      "a", "b", "x", "X", "ab", "Ab", "-", " ", "\\d", "\\w", ".", "[Xx]", "[aA]", "[Bb][Aa]",
      "(?:a|A)", "(a|b)", "a|A", "x|X", "[ab]*", "a+", "b?", "x{2}", "^", "$", "\\b",
      "(*PRUNE)", "(*SKIP)", "(*COMMIT)", "(*THEN)", "(*FAIL)|", "(?=a)", "(?<!b)", "(?!x)", "\\K",
      "a+?", "[ab]*?", "[a-z ]+?", "\\w+?", ".*?", "x??", "[^-]{2,}?", "\u00E9", "[\u00E9\u20AC]+?",
  };
  const char* tails[] = {"", "a", "b", "x", "X", "-", "ab", "Ab", "9", " ", "a b", "\u00E9", "\u20AC"};
  const char* runs[] = {"a", "b", " ", "ab", "a b"};  // long runs that a class repeat crosses
  std::mt19937 random(20261217);
  auto pick = [&](auto& list) { return std::string(list[random() % std::size(list)]); };
  auto random_line = [&](std::size_t length) {
    std::string line;
    const bool run = length > 1000 && random() % 2;
    while (line.size() < length) line += run ? pick(runs) : pick(tails);
    return line;
  };
  // Short lines mostly; a long line in about one text of three, its length spread evenly over
  // the orders of magnitude from 1 KB to 100 KB.
  auto random_length = [&]() -> std::size_t {
    if (random() % 8 == 0) return static_cast<std::size_t>(1000.0 * std::pow(100.0, (random() % 1000) / 1000.0));
    return random() % 2 ? random() % 12 : 250 + random() % 400;
  };
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
  pcre2_jit_stack_assign(context, nullptr, stack);
  int checked = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string pattern;
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) pattern += pick(pieces);
    const bool case_sensitive = random() % 3 != 0;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* plain = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                      PCRE2_UTF | PCRE2_UCP | (case_sensitive ? 0 : PCRE2_CASELESS), &error,
                                      &offset, nullptr);
    if (!plain) continue;
    pcre2_jit_compile(plain, PCRE2_JIT_COMPLETE);
    ContentOptions o;
    o.enabled = true;
    o.pattern = pattern;
    o.mode = ContentMode::Regex;
    o.case_sensitive = case_sensitive;
    o.encoding = TextEncoding::Utf8;
    const auto query = compile_content_query(o);
    ASSERT_TRUE(query.ok()) << pattern << ": " << query.error();
    for (int t = 0; t < 6; ++t) {
      std::string text;
      bool reference = false;
      bool reference_failed = false;
      const int lines = 1 + static_cast<int>(random() % 4);
      for (int l = 0; l < lines; ++l) {
        const std::string line = random_line(random_length());
        text += line + (random() % 4 ? "\n" : "\r\n");
        if (reference || reference_failed) continue;  // the first match or failure settles the file
        const int rc = pcre2_match(plain, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, data, context);
        if (rc >= 0) reference = true;
        else if (rc != PCRE2_ERROR_NOMATCH) reference_failed = true;
      }
      if (reference_failed) continue;
      MemoryReader memory{text};
      std::atomic<bool> cancel{false};
      const auto got = match_content_stream(**query, memory.reader(), cancel);
      ASSERT_TRUE(got.ok()) << pattern << ": " << got.error();
      EXPECT_EQ(*got, reference) << pattern << (case_sensitive ? " (case-sensitive)" : "") << " over\n"
                                 << text.substr(0, 2000);
      ++checked;
    }
    pcre2_code_free(plain);
  }
  pcre2_jit_stack_free(stack);
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  EXPECT_GT(checked, 3000);  // most random expressions compile
}

// One plain call of the library per line, as the reference for long lines: the options of the
// content query, JIT, the library's default limits, no callout.
class PlainEngine {
 public:
  PlainEngine()
      : data_(pcre2_match_data_create(1, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        stack_(pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr)) {
    pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~PlainEngine() {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
  }
  PlainEngine(const PlainEngine&) = delete;
  PlainEngine& operator=(const PlainEngine&) = delete;

  // The compiled expression, or null when it does not compile.
  static pcre2_code* compile(const std::string& pattern, bool case_sensitive) {
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | (case_sensitive ? 0 : PCRE2_CASELESS),
                                     &error, &offset, cc);
    pcre2_compile_context_free(cc);
    if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
  }

  // "match", "no match" or the library's error code.
  std::string answer(const pcre2_code* code, std::string_view line) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, data_, context_);
    return rc >= 0 ? "match" : rc == PCRE2_ERROR_NOMATCH ? "no match" : "error " + std::to_string(rc);
  }

 private:
  pcre2_match_data* data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* stack_;
};

// The answer of one plain call over `line`, or none when the expression does not compile or the
// library takes longer than `budget` over the line (that call is left to end on its own thread,
// which owns what it reads).
std::optional<std::string> plain_answer(const std::string& pattern, bool case_sensitive, const std::string& line,
                                        std::chrono::milliseconds budget) {
  pcre2_code* code = PlainEngine::compile(pattern, case_sensitive);
  if (!code) return std::nullopt;
  struct Call {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> answer;
  };
  auto call = std::make_shared<Call>();
  std::thread([call, code, line] {
    PlainEngine engine;
    std::string answer = engine.answer(code, line);
    pcre2_code_free(code);
    std::lock_guard lock(call->mutex);
    call->answer = std::move(answer);
    call->done.notify_all();
  }).detach();
  std::unique_lock lock(call->mutex);
  call->done.wait_for(lock, budget, [&] { return call->answer.has_value(); });
  return call->answer;
}

std::string answer_text(const Result<bool>& r) {
  if (!r.ok()) return r.error() == "RegEx content search: match limit exceeded" ? "error -47" : r.error();
  return *r ? "match" : "no match";
}

// Long lines (0.3 to 2 MB, characters of one to four bytes) get the answer of one plain call of
// the library, twice in a row, and so do lines of 1 to 140 KB alone or after short ones, also where an answer depends on the attempts before it: verbs,
// leading .*, lookarounds, conditionals, lazy repeats. The fixed cases are the ones where a search
// made in parts or with callouts answered otherwise or ran for minutes; the random ones are built
// from the same pieces. Lines the library itself takes long over are left out (its answer, not
// its time, is what is compared).
TEST(ContentMatcher, RegexLongLinesGetOnePlainCallsAnswer) {
  std::mt19937 random(1217);
  const char* tokens[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "foo", "bar ", "error ", "y ", "Kc ",
                          "\u00E9", "\u20AC ", "\U0001F600", "a", "b", "-", "? ", "! ", "\t", "x"};
  auto long_line = [&](std::size_t length, std::size_t kinds) {
    std::string line;
    while (line.size() < length) line += tokens[random() % kinds];
    return line;
  };
  const struct {
    const char* pattern;
    std::string line;
  } fixed[] = {
      {"\\w+$", std::string(524'000, 'a') + "-b"},
      {"[a-z]+$", std::string(524'000, 'a') + "-b"},
      {".*foo|bar", long_line(1'800'000, 5)},
      {".*error|fatal", long_line(1'800'000, 5)},
      {"[ -z]*?[!?]", long_line(1'000'000, 5)},
      {".*(?:y(?!(?-s).++)(*PRUNE))", long_line(70'000, 9)},
      {".*(*PRUNE)a|\\x{e9}", "x" + long_line(300'000, 5) + "\u00E9" + long_line(300'000, 5)},
      {"^.*(*SKIP:m)(?(?=\\s??Kc)a|b)", long_line(500'000, 10)},
      {"(*COMMIT)x?", long_line(400'000, 13)},
  };
  const char* starts[] = {"", "", ".*", "^", "^.*", ".*?"};
  const char* pieces[] = {
      "(*PRUNE)", "(*SKIP)", "(*COMMIT)", "(*THEN)", "(*SKIP:m)", "(*MARK:m)", "(?=a)", "(?!b)", "(?<=\\s)",
      "(?<!x)", "(?(?=\\s)a|b)", "(?(?!y)\\w|-)", "[ -z]*?", "\\w+?", ".*?", "[a-z]+", "\\w+", "\\x{e9}",
      "\u20AC", "\U0001F600", "foo", "y", "\\b", "$", "|", "(?:a|b)", "[!?]", ".++"};
  int compared = 0;
  // The file's answer: that of its first line that matches or fails, else no match.
  auto compare = [&](const std::string& pattern, bool case_sensitive, const std::vector<std::string>& lines) {
    std::string expected = "no match", file;
    for (const std::string& line : lines) {
      file += line + "\n";
      if (expected != "no match") continue;
      const auto answer = plain_answer(pattern, case_sensitive, line, std::chrono::milliseconds(300));
      if (!answer) return;
      expected = *answer;
    }
    const ContentQuery q = compile(pattern, ContentMode::Regex, case_sensitive);
    // Twice as the search reads, then in reads of 1 MiB (blocks of many lines at once).
    for (int run = 0; run < 3; ++run) {
      MemoryReader memory{file};
      std::atomic<bool> cancel{false};
      const ContentReadSizes sizes{CONTENT_PROBE_BYTES, run < 2 ? CONTENT_CHUNK_BYTES : std::size_t{1} << 20};
      EXPECT_EQ(answer_text(match_content_stream(q, memory.reader(), cancel, sizes)), expected)
          << pattern << (case_sensitive ? "" : " (caseless)") << " over " << lines.size() << " line(s) of "
          << file.size() << " bytes, the last " << lines.back().size() << ", run " << run + 1;
    }
    ++compared;
  };
  auto random_pattern = [&] {
    std::string pattern = starts[random() % std::size(starts)];
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) pattern += pieces[random() % std::size(pieces)];
    return pattern;
  };
  for (const auto& c : fixed) compare(c.pattern, true, {c.line});
  for (int round = 0; round < 40; ++round) {
    const std::string pattern = random_pattern();
    const std::size_t length = 300'000 + random() % 1'700'000;
    compare(pattern, random() % 3 != 0, {long_line(length, std::size(tokens) - random() % 8)});
  }
  // Lines about as long as those matched on the reader's own thread or on the runner, alone and
  // after blocks of shorter lines.
  const std::size_t edges[] = {1'045, 4'095, 4'096, 4'097, 20'011, 65'535, 65'536, 65'537, 140'000};
  for (int round = 0; round < 60; ++round) {
    const std::string pattern = random_pattern();
    std::vector<std::string> lines;
    if (random() % 2)
      for (int i = 0; i < 400; ++i) lines.push_back(long_line(random() % 600, std::size(tokens) - random() % 8));
    lines.push_back(long_line(edges[random() % std::size(edges)], std::size(tokens) - random() % 8));
    compare(pattern, random() % 3 != 0, lines);
  }
  EXPECT_GT(compared, 80);  // most cases are answered quickly by the library
}

// A cancel raised while the library grinds on a long line ends the test at once, and the process
// still ends by its normal exit while that call goes on.
TEST(ContentMatcher, RegexCancelLeavesAGrindingCallBehind) {
  const ContentQuery q = compile("(a|b)*[cd]", ContentMode::Regex, true);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MemoryReader memory{std::string(2'000'000, 'a') + "\n"};
    std::atomic<bool> cancel{false};
    std::thread raise([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      cancel = true;
    });
    const auto r = match_content_stream(q, memory.reader(), cancel);
    raise.join();
    std::exit(r.ok() && !*r ? 0 : 1);
  }
  EXPECT_EQ(test_support::wait_exit(child, std::chrono::seconds(30)), 0) << "exit code 1: an answer other than a cancel";
}

TEST(ContentMatcher, HexBlocksOverlap) {
  const ContentQuery q = compile("DE AD ?? EF", ContentMode::Hex);
  for (std::size_t at : {CONTENT_CHUNK_BYTES - 2, CONTENT_CHUNK_BYTES - 1, CONTENT_CHUNK_BYTES - 3,
                         std::size_t{0}, 2 * CONTENT_CHUNK_BYTES - 2}) {
    std::string bytes(3 * CONTENT_CHUNK_BYTES, '\0');
    bytes.replace(at, 4, "\xDE\xAD\x0A\xEF");
    MemoryReader memory{bytes};
    std::atomic<bool> cancel{false};
    const auto r = match_content_stream(q, memory.reader(), cancel);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r) << "at " << at;
  }
  EXPECT_TRUE(matches(q, "xx\xDE\xAD\x00\xEFyy"s));
  EXPECT_FALSE(matches(q, "xx\xDE\xAD\xEFyy"s));
  EXPECT_FALSE(matches(q, ""));
  // Encoding and binary skip play no part.
  EXPECT_TRUE(matches(compile("00 00", ContentMode::Hex, false, false, TextEncoding::Utf16Le, true),
                      std::string(10, '\0')));
}

TEST(ContentMatcher, EmptyFileNeverMatches) {
  for (const auto& q : {compile("a"), compile("^", ContentMode::Regex), compile("??", ContentMode::Hex)})
    EXPECT_FALSE(matches(q, "")) << q.pattern;
}

TEST(ContentMatcher, SkipBinaryLooksAtTheProbeAfterItsMark) {
  const std::string with_nul = "text\0more text"s;
  EXPECT_FALSE(matches(compile("more", ContentMode::Text, false, false, TextEncoding::Auto, true), with_nul));
  EXPECT_TRUE(matches(compile("more"), with_nul));
  EXPECT_FALSE(matches(compile("more", ContentMode::Regex, false, false, TextEncoding::Auto, true), with_nul));
  // A UTF-16 file's zero bytes are no U+0000 once decoded.
  EXPECT_TRUE(matches(compile("more", ContentMode::Text, false, false, TextEncoding::Auto, true),
                      "\xFF\xFE" + utf16(U"more text", true)));
}

TEST(ContentMatcher, ProbeReadsAndTheReadAfterIt) {
  const ContentQuery q = compile("zzz");
  std::atomic<bool> cancel{false};
  MemoryReader short_file{std::string(CONTENT_PROBE_BYTES - 1, 'a')};
  ASSERT_TRUE(match_content_stream(q, short_file.reader(), cancel).ok());
  // The probe asks for the rest of its buffer until the file ends; nothing after a short probe.
  EXPECT_EQ(short_file.requests, (std::vector<std::size_t>{CONTENT_PROBE_BYTES, 1}));

  MemoryReader exact{std::string(CONTENT_PROBE_BYTES, 'a')};
  ASSERT_TRUE(match_content_stream(q, exact.reader(), cancel).ok());
  EXPECT_EQ(exact.requests, (std::vector<std::size_t>{CONTENT_PROBE_BYTES, CONTENT_CHUNK_BYTES}));

  MemoryReader trickle{std::string(10, 'a') + "zzz", 4};
  const auto r = match_content_stream(q, trickle.reader(), cancel, {8, 16});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(trickle.requests, (std::vector<std::size_t>{8, 4, 16, 16}));
}

TEST(ContentMatcher, CancelEndsWithoutMatchOrError) {
  const std::string bytes = std::string(CONTENT_PROBE_BYTES + 3 * CONTENT_CHUNK_BYTES, 'a') + "needle\n";
  const ContentQuery queries[] = {compile("needle"), compile("needle", ContentMode::Regex),
                                  compile("6E 65 65", ContentMode::Hex),
                                  compile("^x$", ContentMode::Regex)};
  for (const auto& q : queries) {
    // Raised during the file: the next read is never made.
    std::atomic<bool> cancel{false};
    MemoryReader memory{bytes};
    std::size_t reads = 0;
    const ContentReader raise_after_two = [&](char* buffer, std::size_t size) {
      if (++reads == 2) cancel = true;
      return memory.reader()(buffer, size);
    };
    const auto r = match_content_stream(q, raise_after_two, cancel);
    ASSERT_TRUE(r.ok()) << q.pattern;
    EXPECT_FALSE(*r) << q.pattern;
    EXPECT_EQ(reads, 2u) << q.pattern;
    // Raised before: nothing is read.
    MemoryReader untouched{bytes};
    const auto before = match_content_stream(q, untouched.reader(), cancel);
    ASSERT_TRUE(before.ok());
    EXPECT_FALSE(*before);
    EXPECT_TRUE(untouched.requests.empty());
  }
  // Cancel beats the line limit.
  std::atomic<bool> cancel{false};
  MemoryReader long_line{std::string(MAX_REGEX_LINE_BYTES + 10, 'a')};
  const ContentReader late_cancel = [&](char* buffer, std::size_t size) {
    const ReadOutcome out = long_line.reader()(buffer, size);
    if (long_line.pos > MAX_REGEX_LINE_BYTES) cancel = true;  // raised as the line overflows
    return out;
  };
  const auto r = match_content_stream(compile("x", ContentMode::Regex), late_cancel, cancel);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
}

TEST(ContentMatcher, ReadErrorsAreErrors) {
  std::size_t reads = 0;
  const ContentReader failing = [&](char* buffer, std::size_t size) {
    if (++reads == 1) {
      std::fill_n(buffer, std::min<std::size_t>(size, CONTENT_PROBE_BYTES), 'a');
      return ReadOutcome{CONTENT_PROBE_BYTES, std::nullopt};
    }
    return ReadOutcome{0, OsError{5}};
  };
  std::atomic<bool> cancel{false};
  for (const auto& q : {compile("b"), compile("b", ContentMode::Regex), compile("62", ContentMode::Hex)}) {
    reads = 0;
    const auto r = match_content_stream(q, failing, cancel);
    ASSERT_FALSE(r.ok()) << q.pattern;
    EXPECT_NE(r.error().find("(os error 5)"), std::string::npos) << r.error();
  }
}

// The entry at `path`, opened as the walk opens it: relative to its folder.
ContentMatch open_and_match_content(const ContentQuery& query, const std::string& path,
                                    const std::atomic<bool>& cancel) {
  const test_support::EntryAt entry(path);
  return open_and_match_content(query, entry.folder(), entry.name(), cancel);
}

TEST(OpenAndMatchContent, OnlyRegularFilesAreRead) {
  TempFolder dir;
  const ContentQuery q = compile("hello");
  std::atomic<bool> cancel{false};
  const std::string file = dir.file("a.txt", "say hello\n");
  EXPECT_EQ(open_and_match_content(q, file, cancel), ContentMatch::Matched);
  EXPECT_EQ(open_and_match_content(compile("bye"), file, cancel), ContentMatch::NotMatched);
  EXPECT_EQ(open_and_match_content(q, dir.path() + "/missing", cancel), ContentMatch::Error);
  EXPECT_EQ(open_and_match_content(q, dir.path(), cancel), ContentMatch::NotMatched);
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(open_and_match_content(q, link, cancel), ContentMatch::NotMatched);
  EXPECT_EQ(open_and_match_content(q, "/dev/zero", cancel), ContentMatch::NotMatched);

  // A FIFO with a writer that never writes nor closes: no wait, no match, no error.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer_side = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer_side, 0);
  ASSERT_EQ(write(writer_side, "hello", 5), 5);
  EXPECT_EQ(open_and_match_content(q, fifo, cancel), ContentMatch::NotMatched);
  close(writer_side);
  EXPECT_EQ(open_and_match_content(q, fifo, cancel), ContentMatch::NotMatched);

  cancel = true;
  EXPECT_EQ(open_and_match_content(q, file, cancel), ContentMatch::NotMatched);
  EXPECT_EQ(open_and_match_content(q, dir.path() + "/missing", cancel), ContentMatch::NotMatched);
}

TEST(OpenAndMatchContent, UnreadableFileIsAnErrorWhenNotPrivileged) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempFolder dir;
  const std::string file = dir.file("secret.txt", "hello");
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  std::atomic<bool> cancel{false};
  EXPECT_EQ(open_and_match_content(compile("hello"), file, cancel), ContentMatch::Error);
}

TEST(OpenAndMatchContent, LargeFileAcrossRealReads) {
  TempFolder dir;
  std::string bytes(CONTENT_PROBE_BYTES + 2 * CONTENT_CHUNK_BYTES, 'a');
  bytes.replace(CONTENT_PROBE_BYTES + CONTENT_CHUNK_BYTES - 2, 5, " cat ");
  const std::string file = dir.file("big.txt", bytes);
  std::atomic<bool> cancel{false};
  EXPECT_EQ(open_and_match_content(compile("CAT", ContentMode::Text, false, true), file, cancel),
            ContentMatch::Matched);
  EXPECT_EQ(open_and_match_content(compile("^a+ cat a+$", ContentMode::Regex), file, cancel),
            ContentMatch::Matched);
  EXPECT_EQ(open_and_match_content(compile("61 20 63 61 74", ContentMode::Hex), file, cancel),
            ContentMatch::Matched);
}

}  // namespace
}  // namespace quarvex
