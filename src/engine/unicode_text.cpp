/*
 * Turns raw bytes into valid UTF-8, then walks, counts, trims and case-maps it. Every reader
 * decodes through utf8_sequence over the header's utf8_step, so validation, lossy conversion and
 * decoding agree, and each maximal ill-formed subpart becomes one U+FFFD. Character properties,
 * widths and case mappings come from ICU, with ASCII answered directly first where that gives the
 * same result.
 */
#include "engine/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

namespace quarvex {

namespace {

// Length of the well-formed sequence starting at s[i], or 0 with `subpart` set to the length of
// the maximal ill-formed subpart (at least 1) to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& subpart, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  // utf8_step needs a lead byte of 0x80 or above, so an ASCII byte is decoded here.
  if (*p < 0x80) { cp = *p; return 1; }
  std::size_t length = 0;
  if (utf8_step(p, reinterpret_cast<const unsigned char*>(s.data()) + s.size(), cp, length) == Utf8Step::Char) {
    return length;
  }
  // Invalid and Cut both land here: for the bytes E2 82 at the end of the data, Cut gives length
  // 2, so the cut-off prefix becomes one U+FFFD.
  subpart = length;
  return 0;
}

}  // namespace

char32_t next_utf8_char(std::string_view text, std::size_t& pos) {
  std::size_t subpart = 0;
  char32_t cp = 0;
  const std::size_t n = utf8_sequence(text, pos, subpart, cp);
  // subpart is at least 1, so every call moves pos and a loop over any input ends.
  if (n == 0) { pos += subpart; return REPLACEMENT_CHAR; }
  pos += n;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  // Writes 1 to 4 bytes without checking c; for U+00E9, 0xC0 | (0xE9 >> 6) gives C3 and 0x80 |
  // (0xE9 & 0x3F) gives A9.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_utf8_line(std::string& out, std::string_view bytes, bool known_valid) {
  if (known_valid || is_valid_utf8(bytes)) {
    out.append(bytes);
  } else {
    out.append(lossy_utf8(bytes));
  }
  out.push_back('\n');
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* const first = reinterpret_cast<const unsigned char*>(bytes.data());
  // Names and paths are mostly ASCII, which needs no replacing.
  std::size_t i = ascii_run_length(first, first + bytes.size());
  // An all-ASCII input is already valid and is returned as a copy.
  if (i == bytes.size()) return std::string(bytes);
  std::string out;
  // A lower bound only: one bad byte becomes the three bytes of U+FFFD.
  out.reserve(bytes.size());
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    std::size_t subpart = 0;
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(bytes, i, subpart, cp);
    if (n == 0) {
      append_utf8(out, REPLACEMENT_CHAR);
      i += subpart;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* q = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = q + bytes.size();
  while (q < end) {
    if (*q < 0x80) {
      q += ascii_run_length(q, end);
      continue;
    }
    char32_t cp = 0;
    std::size_t length = 0;
    // A sequence that the end of the data cuts off counts as invalid too.
    if (utf8_step(q, end, cp, length) != Utf8Step::Char) return false;
    q += length;
  }
  return true;
}

std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_utf8_char(text, i));
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_utf8_char(text, i);
  return n;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

namespace {
constexpr char32_t CONTROL_PICTURES = 0x2400;  // U+2400 + c for c below 0x20
constexpr char32_t DELETE_PICTURE = 0x2421;
}  // namespace

char32_t control_picture(char32_t c) {
  // A line feed, 0x0A, becomes U+240A.
  if (c < 0x20) return CONTROL_PICTURES + c;
  if (c == 0x7F) return DELETE_PICTURE;
  return c;
}

char32_t pictured_control(char32_t c) {
  if (c >= CONTROL_PICTURES && c < CONTROL_PICTURES + 0x20) return c - CONTROL_PICTURES;
  if (c == DELETE_PICTURE) return 0x7F;
  return c;
}

int char_cell_width(char32_t c) {
  // Combining marks start at U+0300, so every character below it is given one cell.
  if (c < 0x300) return 1;  // ASCII and Latin-1 without a lookup
  const auto u = static_cast<UChar32>(c);
  const auto type = static_cast<UCharCategory>(u_charType(u));
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  if (c >= 0x1160 && c <= 0x11FF) return 0;  // Hangul medial vowels and final consonants join the syllable
  const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(u, UCHAR_EAST_ASIAN_WIDTH));
  // Ambiguous, neutral and narrow widths all take one cell.
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // Leading white space is skipped a whole character at a time, so a multi-byte space such as
    // U+3000 goes entirely.
    if (!is_white_space(next_utf8_char(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const char32_t c = next_utf8_char(text, i);
    // end is the position just after the latest non-white character; for " a b " begin is 1 and
    // end 4, giving "a b", and all-white text gives an empty view.
    if (!is_white_space(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

namespace {

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

constexpr UChar GREEK_CAPITAL_SIGMA = 0x03A3;
constexpr UChar GREEK_SMALL_SIGMA = 0x03C3;

std::string map_case(std::string_view text, CaseMap map) {
  const bool lower_case = map == &u_strToLower;
  bool ascii = true;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) { ascii = false; break; }
  }
  // In the root locale ASCII letters map only to ASCII letters, so this loop gives what ICU would.
  if (ascii) {
    std::string out(text);
    for (char& ch : out) {
      if (lower_case && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      if (!lower_case && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
    return out;
  }
  // Ill-formed bytes become U+FFFD first, so the UTF-16 conversion sees only valid input, and this
  // text is what every failure below returns.
  const std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  // A first call with no buffer only measures the UTF-16 length; it reports a buffer overflow,
  // hence the reset.
  u_strFromUTF8(nullptr, 0, &len16, valid.data(), static_cast<int32_t>(valid.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8(src.data(), len16 + 1, &len16, valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;
  if (lower_case) {
    // The root locale's one context rule turns a capital sigma at a word's end into the final
    // form. Mapping it to the plain small sigma first keeps every character's mapping
    // independent of its neighbours, so a name that contains a pattern still contains it once
    // both are lower-cased.
    for (UChar& unit : src)
      if (unit == GREEK_CAPITAL_SIGMA) unit = GREEK_SMALL_SIGMA;
  }
  // Full mappings can turn one unit into several, as U+00DF into "SS", so the buffer leaves room;
  // an overflow retries once with the length ICU reports.
  std::vector<UChar> dst(static_cast<std::size_t>(len16) * 3 + 8);
  status = U_ZERO_ERROR;
  int32_t out16 = map(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.resize(static_cast<std::size_t>(out16) + 1);
    status = U_ZERO_ERROR;
    out16 = map(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &status);
  }
  if (U_FAILURE(status)) return valid;
  // A UTF-16 unit never needs more than three UTF-8 bytes (a surrogate pair, two units, needs
  // four), so this size is enough.
  std::string out(static_cast<std::size_t>(out16) * 3 + 4, '\0');
  int32_t out8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out8, dst.data(), out16, &status);
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(out8));
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) { return map_case(text, &u_strToLower); }
std::string to_upper_full(std::string_view text) { return map_case(text, &u_strToUpper); }

}  // namespace quarvex
