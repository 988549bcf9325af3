// The four child windows in common: their descriptions (id, title, sizes, buttons), hosting one
// for a frame around its content, the two button looks, the Close button and the texts of their
// content.
#pragma once
#include <functional>
#include <string_view>

#include <imgui.h>

#include "gui/frame/frame.h"

namespace quarvex {

inline constexpr std::string_view EXPORT_WINDOW_TITLE = "Quarvex - Export results";
inline constexpr std::string_view SETTINGS_WINDOW_TITLE = "Quarvex Settings";
inline constexpr std::string_view ABOUT_WINDOW_TITLE = "About Quarvex";
inline constexpr std::string_view PREVIEW_WINDOW_TITLE = "Quarvex - File Preview";
inline constexpr std::string_view PREVIEW_WINDOW_ID = "quarvex-preview";

// Built anew in every frame the window is open.
ChildWindowSpec export_window_spec();
ChildWindowSpec settings_window_spec();
ChildWindowSpec about_window_spec();
ChildWindowSpec preview_window_spec();

// One frame of one child window: the frame places a new one centred on the main window, themes
// and owns it, fills it with the child panel; `content` is drawn in that panel unless the user
// asked the window to close in this frame (then `close_requested` is set and nothing is drawn).
void host_child_window(FrameServices& frame, const ChildWindowSpec& spec, bool& close_requested,
                       const std::function<void()>& content);

// The themed look (#E6EAEF on #2B313A dark, #273542 on #E1E7ED light) and the accent look
// (white on #4169E1), both with corner radius 7; true when clicked while enabled.
bool themed_button(std::string_view text, ImVec2 size, bool enabled = true);
bool accent_button(std::string_view text, ImVec2 size, bool enabled = true);

// The accent "Close" button (90 x 30) at the right end of the row that begins at cursor x `left`
// and is `width` wide; true when clicked.
bool close_button_at_right(float left, float width);

// Escape pressed in this frame for the dialog being drawn, as a desktop dialog takes it: only
// while its window has the keyboard and no open list, menu or edited field took the key first.
bool dialog_escape_pressed();

// One line of text as given, and the same in the font baked at `size` points and in `colour`.
void text_line(std::string_view line);
void sized_text(std::string_view line, float size, const ImVec4& colour);

// A 1-pixel separator line across the content width of the child panel, with the usual spacing.
void child_separator();
// The separator between two sections: 6 points above it and 5 below.
void section_break();

// The height of the footer row of buttons at a child window's bottom.
inline constexpr float CHILD_FOOTER_HEIGHT = 32.0f;
// A vertical space that leaves `below` points of the available height under it (never negative,
// rounded to 1/32 point), so that a footer row sits at the window's bottom.
void space_leaving(float below);

}  // namespace quarvex
