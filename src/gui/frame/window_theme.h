// The dark and light look: the palette installed into ImGui's style, colour helpers for our own
// widgets (by the installed look), and the title-bar theme and owner of our windows. The frame
// starts and changes the look (FrameServices::set_look); nothing else writes it. Beside the look,
// the drawing helpers every panel shares: pixel-exact lines (add_pixel_column, add_pixel_row)
// and the fixed panel (begin_fixed_panel). A line cut to a width is fit_text (text_layout.h).
#pragma once
#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "platform/window_system.h"

namespace quarvex {

// True = the dark look is installed (the default before any is). UI thread only.
bool dark_look();

// Installs the palette into the current ImGui context's style and makes it the one the colour
// helpers answer by.
void apply_theme(bool dark);
// The style apply_theme installs, built without touching any context.
ImGuiStyle themed_style(bool dark);

// A selectable under the pointer or pressed is filled with the hover fill, weaker than the
// selection's: for a selected one this keeps the selection's fill. Call right before the
// selectable; ImGui::PopStyleColor(the count returned) right after it.
int keep_selection_fill(bool selected);
// ImGui::Selectable with keep_selection_fill around it: every choice list's item.
bool themed_selectable(const char* label, bool selected, ImGuiSelectableFlags flags = 0,
                       ImVec2 size = ImVec2(0.0f, 0.0f));

// Title-bar look of one native window (X11 _GTK_THEME_VARIANT). Failures are ignored.
void apply_title_bar_theme(NativeWindow window, bool dark);
// Themes our child window with exactly this title and makes `owner` (the main window) its owner
// (once). Never touches the main window or windows of other programs; nothing when owner is 0.
void style_child_window(std::string_view title, NativeWindow owner, bool dark);

// Colour helpers. `rgb` is 0xRRGGBB, opaque.
ImVec4 opaque_colour(std::uint32_t rgb);
// A colour given as premultiplied RGBA bytes, turned into ImGui's straight alpha.
ImVec4 premultiplied_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
// A colour as the draw list takes it (packed RGBA bytes).
inline ImU32 u32(const ImVec4& colour) { return ImGui::ColorConvertFloat4ToU32(colour); }
// The dark or the light value by the installed look, read now.
inline ImVec4 by_theme(std::uint32_t dark_rgb, std::uint32_t light_rgb) {
  return opaque_colour(dark_look() ? dark_rgb : light_rgb);
}

// Shared colours of the window, chosen by the installed look at each call.
ImVec4 panel_fill();         // top, bottom and child panels: #1D2128 / #F5F7FA
ImVec4 central_fill();       // central panel: #1D2128 / #FFFFFF
ImVec4 text_colour();        // #E6EAEF / #273542
ImVec4 dim_text_colour();    // #97A1AB / #586573
ImVec4 link_colour();        // #87A5FF / #304FB4
ImVec4 separator_colour();   // #37404B / #CFD7E0
ImVec4 disabled_text_colour();  // #68737F / #919BA5
ImVec4 themed_button_fill();    // #2B313A / #E1E7ED
ImVec4 form_card_fill();        // the form card, resting advanced header, HEX scroll track: #252A32 / #E7ECF2
ImVec4 accent_colour();      // #4169E1 in both looks
ImVec4 emblem_centre_colour();  // #1A252D in both looks
// A match found in a previewed file, in both looks: #191B20 text on #E9BE60; white text in the
// current match.
inline constexpr std::uint32_t PREVIEW_MATCH_FILL = 0xE9BE60;
inline constexpr std::uint32_t PREVIEW_MATCH_TEXT = 0x191B20;
inline constexpr std::uint32_t PREVIEW_CURRENT_MATCH_TEXT = 0xFFFFFF;
// The window's clear colour: RGB 29, 33, 40 when dark, white otherwise.
ImVec4 app_clear_colour();

// A 1-pixel vertical line filling the pixel column that begins at x (rounded down to a whole
// pixel) from y0 to y1, or a horizontal one filling the pixel row that begins at y. Drawn through
// the pixel centres: a line on a pixel edge shows as two half-strength columns or rows.
void add_pixel_column(ImDrawList* draw, float x, float y0, float y1, ImU32 colour);
void add_pixel_row(ImDrawList* draw, float y, float x0, float x1, ImU32 colour);

// A fixed, undecorated window at `pos` of `size`, with `padding` as its margins and `fill`,
// never brought to the front; the wheel scrolls it only when `scrollable`. ImGui::End follows
// whatever it returns.
bool begin_fixed_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, const ImVec4& fill, bool scrollable);

}  // namespace quarvex
