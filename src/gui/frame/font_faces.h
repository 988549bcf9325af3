// The font faces text is shaped and drawn with: DejaVu Sans and Sans Mono first, then the face
// the system offers for each character they lack, each opened once for shaping (HarfBuzz) and
// for drawing its glyphs (stb_truetype, or the PNG strikes of a colour emoji font).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarvex {

inline constexpr const char* SANS_FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* MONO_FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr const char* SANS_FONT_FAMILY = "DejaVu Sans";

// A font file's bytes, read once for the program's life (any thread); null when unreadable.
std::shared_ptr<const std::string> font_file_bytes(const std::string& path);
struct FontSource {
  std::shared_ptr<const std::string> bytes;
  int index = 0;  // the face in a collection
};

// A face's number for the program's life; NO_FACE for a character no installed font draws.
using FaceId = std::uint16_t;
inline constexpr FaceId NO_FACE = 0xFFFF;

enum class FontFamily : std::uint8_t { Regular, Mono };

// One glyph of one face at one size: a key no text can hold, unlike a code point.
struct GlyphKey {
  FaceId face = NO_FACE;
  std::uint16_t em_quarters = 0;  // the em's size in quarter pixels
  std::uint32_t glyph = 0;        // the glyph's index in its face
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.face} << 48) ^ (std::uint64_t{k.em_quarters} << 32) ^ k.glyph);
  }
};

// The face a family draws `c` with: its own DejaVu face (Sans Mono, then Sans, for the mono
// family), else the one the system offers; NO_FACE when none has it. The system is asked on a
// thread of its own: until it answers, PENDING_FACE (unless `wait`), and when it has answered,
// face_lookup_generation grows and the wake set last is called. In `emoji_style` (a character
// followed by VS16 or a skin tone) a colour font's face comes first, as for an emoji by default.
inline constexpr FaceId PENDING_FACE = 0xFFFE;
FaceId face_for_character(FontFamily family, char32_t c, bool wait = false, bool emoji_style = false);
void set_face_lookup_wake(std::function<void()> wake);
std::uint64_t face_lookup_generation();
bool face_has_character(FaceId face, char32_t c);
// The DejaVu face a family starts from (NO_FACE when its file is missing).
FaceId primary_face(FontFamily family);

// The size of `face`'s em when text of the family is drawn at `size` pixels: the family's own
// face as the toolkit bakes it, another scaled so that its x-height matches the family's.
float face_em_pixels(FaceId face, FontFamily family, float size);
// The family's baseline below the top of a line of `size` pixels, as the toolkit places it.
float family_ascent(FontFamily family, float size);

// The HarfBuzz font of a face (hb_font_t*, scaled to font units), for shaping on the UI thread.
void* face_shaper(FaceId face);
// The face's units per em.
float face_units_per_em(FaceId face);

// A glyph drawn: its box relative to the pen on the baseline, and its pixels (one byte of
// coverage per pixel, or RGBA for a colour glyph).
struct GlyphBitmap {
  int width = 0, height = 0;
  float left = 0, top = 0;  // offsets of the bitmap's top-left corner from the pen
  bool colour = false;
  std::vector<unsigned char> pixels;
};
// Any thread. Empty (width 0) for a glyph without pixels (a space).
GlyphBitmap draw_glyph(const GlyphKey& key);

}  // namespace quarvex
