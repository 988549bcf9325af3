// Which installed font draws a character: the system's font configuration asked for the
// characters the window's own fonts lack. Safe to call from any one thread at a time.
#pragma once
#include <optional>
#include <string>

namespace quarvex {

// A face inside a font file (collections hold several).
struct FontFace {
  std::string file;
  int index = 0;
  bool operator==(const FontFace&) const = default;
};

// The face the system prefers for `c` beside `family` among scalable outline fonts (a colour
// bitmap font cannot be baked); none when no installed font has the character.
std::optional<FontFace> font_face_for_character(char32_t c, const std::string& family);

// The colour font (PNG strikes: emoji) the system prefers for `c`; none when no installed colour
// font has it.
std::optional<FontFace> colour_font_face_for_character(char32_t c);

// Whether the face has a glyph for `c` (from the system's cached coverage of the file; false for
// a file the system does not know).
bool font_face_has_character(const FontFace& face, char32_t c);

}  // namespace quarvex
