// Unicode helpers over UTF-8 text shared by the whole engine: lossy conversion of raw bytes,
// White_Space trimming and the full (whole-text, root-locale) lower- and upper-case mappings.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quarvex {

inline constexpr char32_t REPLACEMENT_CHAR = 0xFFFD;

// Raw bytes to valid UTF-8: every ill-formed sequence (by maximal subpart) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes one character of valid UTF-8 at `pos` and advances it. Ill-formed bytes give U+FFFD
// and advance by one maximal subpart, so any input is walked safely.
char32_t next_utf8_char(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
std::size_t utf8_char_count(std::string_view text);

bool is_white_space(char32_t c);  // the Unicode White_Space property
std::string_view trim_white_space(std::string_view text);

// Full Unicode case mappings of the whole text with the root locale (no language rules).
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

}  // namespace quarvex
