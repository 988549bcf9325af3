#include "engine/regex_literal.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <string>
#include <vector>

#include "engine/unicode_text.h"

namespace quarvex {
namespace {

struct Extraction {
  const char* pattern;
  bool case_sensitive;
  const char* literal;  // nullptr: none
};

TEST(RegexLiteral, ExtractionTable) {
  const Extraction cases[] = {
      // Plain concatenation: the longest run between the items that are not literal.
      {"FatalException: code \\d+", true, "FatalException: code "},
      {"ProductCode\\s*=", true, "ProductCode"},
      {"Fatal[A-Z]xception: code [0-9]+", true, "xception: code "},
      {"abc", true, "abc"},
      {"caf\u00E9 au lait", true, "caf\u00E9 au lait"},
      // Quantifiers: one allowing zero takes its character out, any other ends the run after it.
      {"colou?r", true, "colo"},
      {"ab*cdef", true, "cdef"},
      {"abc+de", true, "abc"},
      {"xa{0}yz", true, "yz"},
      {"abc{2,5}d", true, "abc"},
      {"ab??cd", true, "cd"},
      {"abc*+", true, "ab"},
      {"x\u00E9?yz", true, "yz"},
      // Escaped punctuation and the control escapes are characters; the others end the run.
      {"a\\.b\\$c", true, "a.b$c"},
      {"tab\\there", true, "tab\there"},
      {"\\bword\\b", true, "word"},
      {"line\\nfeed", true, "line"},
      // \Q...\E is literal text, to its \E or to the end; an empty one is nothing at all.
      {"\\Qa.b*c\\E+", true, "a.b*c"},
      {"\\Qa.b*c\\E?x", true, "a.b*"},
      {"x\\Q(?i)|y", true, "x(?i)|y"},
      {"ab\\Q\\Ecd", true, "abcd"},
      // Groups that must match once add their own run; lookarounds and classes add nothing.
      {"(foo)bar", true, "foo"},
      {"(?:lookup)+ab", true, "lookup"},
      {"(?:lookup)?ab", true, "ab"},
      {"(?<name>abcd)x", true, "abcd"},
      {"(foo|bar)baz", true, "baz"},
      {"(?=abcdef)abc", true, "abc"},
      {"(?<!abcdef)xy", true, "xy"},
      {"[abc]xyz[^)]", true, "xyz"},
      {"[]a]bcd", true, "bcd"},
      {"a(?#comment)bc", true, "bc"},
      // Nothing: a top-level alternative, no literal at all, or something not followed.
      {"foo|bar", true, nullptr},
      {"a*", true, nullptr},
      {"^$", true, nullptr},
      {"\\d+", true, nullptr},
      {"(?i)abc", true, nullptr},
      {"a(?i)bc", true, nullptr},
      {"(*UTF)abc", true, nullptr},
      {"abc(*ACCEPT)", true, nullptr},
      {"\\x41BC", true, nullptr},
      {"\\101bc", true, nullptr},
      {"(a)\\1bc", true, nullptr},
      {"ab{,3}", true, nullptr},
      {"a{x}", true, nullptr},
      {"[[:alpha:]]abc", true, nullptr},
      {"(?(1)a|b)cd", true, nullptr},
      {"(?R)?abc", true, nullptr},
      {"a(?C1)bc", true, nullptr},
      {"\\cXabc", true, nullptr},
      {"\\N{U+41}bc", true, nullptr},
      // Caseless: lower case, ASCII only, and never k or s, which other characters match too.
      {"FatalException: code \\d+", false, "fatalexception: code "},
      {"Kelvin", false, "elvin"},
      {"STRASSE", false, "tra"},
      {"caf\u00E9 au lait", false, " au lait"},
      {"sk", false, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = extract_required_literal(c.pattern, c.case_sensitive);
    if (!c.literal) {
      EXPECT_FALSE(got) << c.pattern << " gave " << got->bytes;
      continue;
    }
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(got->bytes, c.literal) << c.pattern;
    EXPECT_EQ(got->caseless, !c.case_sensitive) << c.pattern;
  }
}

// The reason for the caseless rule, checked against the engine itself: under UTF and UCP, the
// ASCII characters other than k and s match no character outside ASCII caselessly, while k and s
// do (the Kelvin sign, the long s).
TEST(RegexLiteral, CaselessAsciiHasNoOtherPartnersThanKelvinAndLongS) {
  std::string beyond_ascii;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) append_utf8(beyond_ascii, c);
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  for (int c = 1; c < 0x80; ++c) {
    if (c == '\n') continue;
    const std::string pattern = "\\Q" + std::string(1, static_cast<char>(c)) + "\\E";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error, &offset, nullptr);
    ASSERT_NE(code, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(beyond_ascii.data()), beyond_ascii.size(),
                               0, PCRE2_NO_UTF_CHECK, data, nullptr);
    const bool partner = rc >= 0;
    const bool expected = c == 'k' || c == 'K' || c == 's' || c == 'S';
    EXPECT_EQ(partner, expected) << "character " << c;
    const auto literal = extract_required_literal(std::string(1, static_cast<char>(c)) + "x", false);
    if (std::string("\\^$.|?*+()[{").find(static_cast<char>(c)) == std::string::npos) {
      ASSERT_TRUE(literal) << "character " << c;
      EXPECT_EQ(literal->bytes.size(), expected ? 1u : 2u) << "character " << c;
    }
    pcre2_code_free(code);
  }
  pcre2_match_data_free(data);
}

TEST(RegexLiteral, WithinALine) {
  const std::pair<const char*, bool> cases[] = {
      {"colou?r|flavou?r", true},
      {"\\d{4}-\\d\\d", true},
      {"\\bword\\b\\w*", true},
      {"a.b", true},  // a dot takes a CR, which only adds a candidate
      {"(?:ab|cd)+(e)", true},
      {"(?<n>ab)c", true},
      {"[a-z_\\d]+\\S\\h\\V", true},
      {"[]x]", true},
      {"\\Qa|b\\E", true},
      {"x+?y", true},
      // A line feed can be taken, or the match looks past its line.
      {"a\\sb", false}, {"a\\Db", false}, {"a\\Wb", false}, {"a\\Rb", false}, {"a\\Xb", false},
      {"a\\nb", false}, {"a\nb", false}, {"[^a]", false}, {"[\\s]", false}, {"[\\x00-z]", false},
      {"[\\t-z]", false}, {"[\t-z]", false}, {"[[:space:]]", false}, {"\\p{Cc}", false},
      {"^a", false}, {"a$", false}, {"\\Aa", false}, {"a\\z", false}, {"a(?=b)", false},
      {"(?<=a)b", false}, {"(?!a)", false}, {"(?s)a.b", false}, {"(?m)^a", false},
      {"(*CR)a", false}, {"(a)\\1", false},
      // Possessive and atomic items never give back a CR taken at a line's end.
      {"(?>x.*)\\b", false}, {"x.*+\\b", false}, {"x.++", false}, {"x.?+", false}, {"x.{2}+", false},
  };
  for (const auto& [pattern, within] : cases) EXPECT_EQ(matches_within_a_line(pattern), within) << pattern;
}

TEST(RegexLiteral, FindsTheFirstOccurrence) {
  const RequiredLiteral exact{"code: ", false};
  EXPECT_EQ(find_required_literal(exact, "code: "), 0u);
  EXPECT_EQ(find_required_literal(exact, "xcode:code: "), 6u);
  EXPECT_EQ(find_required_literal(exact, "Code: code:"), std::string_view::npos);
  EXPECT_EQ(find_required_literal(exact, "code:"), std::string_view::npos);
  EXPECT_EQ(find_required_literal(exact, ""), std::string_view::npos);
  const RequiredLiteral caseless{"fatal: ", true};
  const std::string far = std::string(100, 'a') + "FaTaL: ";
  EXPECT_EQ(find_required_literal(caseless, far), 100u);
  EXPECT_EQ(find_required_literal(caseless, "FATAL:FATAL: "), 6u);
  EXPECT_EQ(find_required_literal(caseless, "fatal;"), std::string_view::npos);
  // Bytes that a case flip would confuse with letters are no letters.
  EXPECT_EQ(find_required_literal(RequiredLiteral{"a@", true}, "\x41`a@"), 2u);
  EXPECT_EQ(find_required_literal(RequiredLiteral{"ab", true}, "\xC1\xE2" "AB"), 2u);
  // The occurrence at every position of a longer text, past the word-wide steps.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(48, '.');
    text.replace(at, 5, "QuArk");
    EXPECT_EQ(find_required_literal(RequiredLiteral{"quark", true}, text), at);
    EXPECT_EQ(find_required_literal(RequiredLiteral{"QuArk", false}, text), at);
    EXPECT_EQ(find_required_literal(RequiredLiteral{"Quark", false}, text), std::string_view::npos);
  }
}

}  // namespace
}  // namespace quarvex
