// The fonts every window of ours draws with (DejaVu Sans and Sans Mono baked at each size the
// windows use, in the one atlas all ImGui contexts share, with the characters met on screen that
// DejaVu lacks taken from the fonts the system offers) and the windows' icons.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/frame/font_faces.h"

struct GLFWwindow;
struct ImFont;
struct ImFontAtlas;

namespace quarvex {

struct IconImage;

inline constexpr float NORMAL_TEXT_SIZE = 14.0f;
// Every size a text of ours is drawn at: a text is drawn with the font baked at its size, never
// with another size scaled (that blurs it).
inline constexpr float REGULAR_FONT_SIZES[] = {11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 19.0f, 20.0f, 22.0f, 23.0f, 28.0f};
inline constexpr float MONO_FONT_SIZES[] = {12.0f, 13.0f, 14.0f};
// The sizes outside text (names, paths, fields, histories, preview lines) is drawn at: only these
// carry the characters met beyond the fixed ranges, which keeps the atlas small.
inline constexpr float MET_TEXT_REGULAR_SIZES[] = {12.0f, 14.0f, 19.0f};
// At most this many met characters are baked; past it, those not seen for longest go first.
inline constexpr std::size_t MAX_MET_CHARACTERS = 3000;
// At most this many shaped glyphs are baked; past it, those not seen for longest go first.
inline constexpr std::size_t MAX_SHAPED_GLYPHS = 4000;

// Bakes the fonts into `atlas` and builds it; the normal size goes first and so becomes ImGui's
// default font. ImGui's own font stands in when the DejaVu files are missing.
void load_frame_fonts(ImFontAtlas& atlas);

// Of the current ImGui context's atlas, the font baked nearest to `size` points (0 = the normal
// text size). ImGui's default font when load_frame_fonts did not fill the atlas; the mono family
// falls back to the regular one.
ImFont* baked_regular_font(float size = 0);
ImFont* baked_mono_font(float size = 0);

// Notes characters about to be shown (UI thread only). Those outside the fixed ranges that the
// atlas lacks are baked in by a later take_rebuilt_font_atlas; ASCII costs a byte test.
void note_shown_text(std::string_view utf8);
void note_shown_char(char32_t c);

// A shaped glyph in the current context's atlas: its box from the pen on the baseline and its
// texture coordinates; `colour` when its pixels carry their own colour. Null while it is not
// baked: noting it asks a later take_rebuilt_font_atlas for it. UI thread only.
struct AtlasGlyph {
  float left = 0, top = 0, right = 0, bottom = 0;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  bool colour = false;
};
const AtlasGlyph* atlas_glyph(const GlyphKey& key);

// Whether the font is one of the mono family.
bool is_mono_font(const ImFont* font);

// Between frames, on the UI thread: when characters were met that the atlas lacks, starts baking
// a new atlas on a thread of its own (`wake` is called there when it is done); once one is done,
// hands it over (the caller points every context at it, re-creates the texture and deletes the old
// atlas). Null while there is nothing new.
ImFontAtlas* take_rebuilt_font_atlas(const std::function<void()>& wake);
// Before the windows' contexts and atlas go: waits for an atlas still baking and drops it, so that
// no bake outlives them; the characters met are asked for again by the atlas of any windows made
// later.
void drop_font_baking();

// What an atlas holds and costs: its texture's size and the met characters it carries.
struct FontAtlasFigures {
  int width = 0;
  int height = 0;
  std::size_t met_characters = 0;  // glyphs beyond the fixed ranges, in the normal text's font
  std::size_t glyphs = 0;          // over all fonts and sizes
};
FontAtlasFigures font_atlas_figures(const ImFontAtlas& atlas);
// Bakes an atlas holding `met` and `glyphs` (a test's or benchmark's stand-in for what a screen
// met); the caller deletes it with IM_DELETE.
ImFontAtlas* bake_font_atlas(const std::vector<char32_t>& met, const std::vector<GlyphKey>& glyphs = {});

// The window's icons (any sizes; none = no icon).
void set_window_icons(GLFWwindow* window, const std::vector<IconImage>& icons);

}  // namespace quarvex
