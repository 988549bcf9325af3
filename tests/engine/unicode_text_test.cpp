/*
 * Tests the text helpers: lossy_utf8 and is_valid_utf8, trimming by the White_Space property, full
 * case mapping without locale or context, conversion between UTF-8 and UTF-32, cell widths on a
 * fixed-width grid, and control characters mapped to their pictures and back. Each case carries
 * its reason, which is printed when it fails.
 */
#include "engine/unicode_text.h"

#include <gtest/gtest.h>

namespace quarvex {
namespace {

struct LossyCase {
  const char* why;
  std::string input;
  std::string expected;
};

TEST(UnicodeText, LossyUtf8ReplacesEachMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  // R is what one replaced subpart becomes. A lead byte followed by continuations that could still
  // form a character is one subpart even when cut short, as in the cut and truncated cases. A byte
  // that no valid sequence can continue from is replaced on its own, so each byte of the overlong
  // and surrogate forms gives its own R.
  const LossyCase cases[] = {
      {"ascii unchanged", "abc", "abc"},
      {"valid multibyte unchanged", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"cut three-byte sequence is one subpart", "\xE2\x82" "A", R + "A"},
      {"overlong lead bytes are single subparts", "\xF0\x80\x80", R + R + R},
      {"lone continuation", "\x80x", R + "x"},
      {"surrogate encoding refused", "\xED\xA0\x80", R + R + R},
      {"truncated at end", "a\xF0\x9F\x98", "a" + R},
      {"invalid lead byte", "\xFF\xFE", R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.why;
    // Whatever the input, the output must itself be valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.input))) << c.why;
  }
}

TEST(UnicodeText, TrimUsesTheWhiteSpaceProperty) {
  EXPECT_EQ(trim_white_space("  a b \t"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80name\xC2\xA0"), "name");  // U+3000 and U+00A0
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // U+200B is not White_Space
  // Text made only of white space trims to empty.
  EXPECT_EQ(trim_white_space(" \n "), "");
}

// Full mappings can change length: İ lowers to two characters and ß uppers to two letters.
TEST(UnicodeText, FullCaseMappingsOfTheWholeText) {
  EXPECT_EQ(to_lower_full("ABC.Txt"), "abc.txt");
  EXPECT_EQ(to_lower_full("\xC3\x84rger"), "\xC3\xA4rger");            // Ärger
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");                   // İ -> i + combining dot
  EXPECT_EQ(to_lower_full("STRASSE"), "strasse");
  EXPECT_EQ(to_upper_full("stra\xC3\x9F" "e"), "STRASSE");            // ß -> SS
  EXPECT_EQ(to_upper_full("i"), "I");                                  // never a Turkish dotted I
  EXPECT_EQ(to_lower_full("bad\xFF"), "bad\xEF\xBF\xBD");              // ill-formed input stays safe
}

// Each character lower-cases alone: a capital sigma is the small sigma wherever it stands (the
// final form is never produced by context), so the mapping of a text is the mapping of its parts.
TEST(UnicodeText, LowerCaseMapsEachCharacterWithoutContext) {
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδοσ");
  EXPECT_EQ(to_lower_full("ΟΔΟΣ.txt"), "οδοσ.txt");
  EXPECT_EQ(to_lower_full("ΟΔΟΣ ΟΔΟΣΗ"), "οδοσ οδοση");
  EXPECT_EQ(to_lower_full("Σ"), "σ");
  EXPECT_EQ(to_lower_full("οδος"), "οδος");  // a small final sigma stays as written
  // Every ordered pair, each part with itself too, checks that mapping a joined text equals
  // joining the mapped parts. With context, ΟΔΟΣ followed by .txt would end in a final sigma. ς
  // must also stay as written even after a capital Σ.
  const char* parts[] = {"ΟΔΟΣ", "Σ", ".txt", "Η", " ", "İ", "ΑΣ", "x", "ς", "ABC"};
  for (const char* a : parts) {
    for (const char* b : parts) {
      EXPECT_EQ(to_lower_full(std::string(a) + b), to_lower_full(a) + to_lower_full(b)) << a << b;
    }
  }
}

TEST(UnicodeText, CharacterIterationAndCounting) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  // These seven bytes hold one-, two- and four-byte characters, so they count as three, and
  // converting to UTF-32 and back returns the same bytes.
  EXPECT_EQ(utf8_char_count(text), 3u);
  EXPECT_EQ(utf8_to_u32(text), (std::u32string{U'a', U'\u00E9', U'\U0001F600'}));
  EXPECT_EQ(u32_to_utf8(utf8_to_u32(text)), text);
}

// A fixed-width grid gives East Asian wide characters two cells and marks none.
TEST(UnicodeText, CellWidthsOfAFixedWidthGrid) {
  // cells is what char_cell_width must return: 0 for combining marks and joiners, 2 for wide East
  // Asian forms and emoji, and 1 otherwise, half-width katakana included.
  struct Case {
    char32_t c;
    int cells;
    const char* why;
  };
  const Case cases[] = {
      {U'a', 1, "ASCII"},
      {U'\u00E9', 1, "Latin-1"},
      {U'\u20AC', 1, "euro sign: Windows-1252's 80"},
      {U'\u05D0', 1, "Hebrew alef"},
      {U'\u0627', 1, "Arabic alef"},
      {U'\u0301', 0, "combining acute accent"},
      {U'\u05B7', 0, "Hebrew point patah"},
      {U'\u0E31', 0, "Thai vowel above"},
      {U'\u200D', 0, "zero-width joiner"},
      {U'\u65E5', 2, "CJK ideograph"},
      {U'\u3042', 2, "hiragana"},
      {U'\uAC00', 2, "Hangul syllable"},
      {U'\uFF21', 2, "full-width A"},
      {U'\uFF71', 1, "half-width katakana"},
      {U'\U0001F600', 2, "emoji"},
      {U'\U00020000', 2, "CJK extension B"},
  };
  for (const Case& c : cases) EXPECT_EQ(char_cell_width(c.c), c.cells) << c.why;
}

TEST(UnicodeText, ControlPicturesStandForTheControlCharactersAndOnlyForThem) {
  struct Case {
    char32_t c;
    char32_t picture;
    const char* why;
  };
  // Every C0 control and DEL has a picture. Space, letters, C1 controls and the pictures
  // themselves map to themselves, so U+2420 never turns back into a space.
  const Case cases[] = {
      {U'\0', U'\u2400', "NUL"},       {U'\t', U'\u2409', "tab"},       {U'\n', U'\u240A', "line feed"},
      {U'\x1F', U'\u241F', "last C0"}, {U'\x7F', U'\u2421', "DEL"},     {U' ', U' ', "space stays"},
      {U'a', U'a', "letter stays"},     {U'\x80', U'\x80', "C1 stays"}, {U'\u2420', U'\u2420', "SP picture stays"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control_picture(c.c), c.picture) << c.why;
    // pictured_control must undo control_picture in every case, including leaving non-controls
    // unchanged.
    EXPECT_EQ(pictured_control(c.picture), c.c) << c.why;
  }
}

}  // namespace
}  // namespace quarvex
