// The fonts every window of ours draws with (DejaVu Sans and Sans Mono baked at each size the
// windows use, in the one atlas all ImGui contexts share) and the windows' icons.
#pragma once
#include <vector>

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

// Bakes the fonts into `atlas` and builds it; the normal size goes first and so becomes ImGui's
// default font. ImGui's own font stands in when the DejaVu files are missing.
void load_frame_fonts(ImFontAtlas& atlas);

// Of the current ImGui context's atlas, the font baked nearest to `size` points (0 = the normal
// text size). ImGui's default font when load_frame_fonts did not fill the atlas; the mono family
// falls back to the regular one.
ImFont* baked_regular_font(float size = 0);
ImFont* baked_mono_font(float size = 0);

// The window's icons (any sizes; none = no icon).
void set_window_icons(GLFWwindow* window, const std::vector<IconImage>& icons);

}  // namespace quarvex
