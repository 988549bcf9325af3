// Unicode helpers over UTF-8 text shared by the whole engine: lossy conversion of raw bytes,
// White_Space trimming and the full (root-locale, context-free) lower- and upper-case mappings.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ascii_run.h"


namespace quarvex {

inline constexpr char32_t REPLACEMENT_CHAR = 0xFFFD;

// Raw bytes to valid UTF-8: every ill-formed sequence (by maximal subpart) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Appends `bytes` as valid UTF-8 (as lossy_utf8 gives them) and a '\n'; `known_valid` spares
// the check where the caller has made it already.
void append_utf8_line(std::string& out, std::string_view bytes, bool known_valid = false);

enum class Utf8Step { Char, Invalid, Cut };

// Reads one multi-byte sequence at p (p < end, *p >= 0x80). Char: `cp` and `length` are set.
// Invalid: `length` is the maximal subpart to replace by one U+FFFD. Cut: the bytes up to `end`
// are a valid prefix that the end of the data cut off.
inline Utf8Step utf8_step(const unsigned char* p, const unsigned char* end, char32_t& cp,
                          std::size_t& length) {
  const unsigned char b0 = *p;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
  else if (b0 == 0xE0) { need = 2; lo = 0xA0; cp = b0 & 0x0F; }
  else if (b0 == 0xED) { need = 2; hi = 0x9F; cp = b0 & 0x0F; }
  else if (b0 >= 0xE1 && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; }
  else if (b0 == 0xF0) { need = 3; lo = 0x90; cp = b0 & 0x07; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) { need = 3; cp = b0 & 0x07; }
  else if (b0 == 0xF4) { need = 3; hi = 0x8F; cp = b0 & 0x07; }
  else { length = 1; return Utf8Step::Invalid; }
  for (std::size_t k = 1; k <= need; ++k) {
    if (p + k >= end) { length = k; return Utf8Step::Cut; }
    const unsigned char b = p[k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) { length = k; return Utf8Step::Invalid; }
    cp = (cp << 6) | (b & 0x3F);
  }
  length = need + 1;
  return Utf8Step::Char;
}

// Decodes one character of valid UTF-8 at `pos` and advances it. Ill-formed bytes give U+FFFD
// and advance by one maximal subpart, so any input is walked safely.
char32_t next_utf8_char(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
std::size_t utf8_char_count(std::string_view text);

bool is_white_space(char32_t c);  // the Unicode White_Space property

// A control character (below U+0020, or U+007F) as the picture that shows it (U+2400 + c, U+2421),
// so that drawn text and one-line fields show every character on one line; any other as it is.
char32_t control_picture(char32_t c);
// The control character a picture shows; `c` itself when it is no control picture.
char32_t pictured_control(char32_t c);

// The cells a character takes in a fixed-width grid: 0 for a combining mark or other zero-width
// character (drawn on the one before it), 2 for a wide or full-width East Asian character, else 1.
int char_cell_width(char32_t c);
std::string_view trim_white_space(std::string_view text);

// Full Unicode case mappings of the whole text with the root locale (no language rules). The
// lower-case mapping takes each character alone, without the final-sigma context rule (capital
// sigma is always the small sigma), so lower-casing a text lower-cases each of its parts alike.
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

}  // namespace quarvex
