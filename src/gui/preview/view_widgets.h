// The controls both preview views share: the bars' labels, choices and wrapping, the "Close"
// button, greyed buttons, the spinner, the focus ring hidden while paging and the light look's
// field outline.
#pragma once
#include <string_view>

#include <imgui.h>

#include "gui/frame/window_theme.h"

namespace quarvex {

// A line of text as the toolkit places it, in the style's colour or in `colour`.
void label(std::string_view text);
void coloured_label(std::string_view text, const ImVec4& colour);
// One line of text cut with an ellipsis to the available width; true while hovered.
bool ellipsis_label(std::string_view text, const ImVec4& colour);
// A long path in a tooltip, broken after its slashes into lines about `width` wide.
void path_tooltip(std::string_view path, float width);

// A bar's parts: a vertical separator between groups, a checkbox's width with its label, and a
// wrapping row: the next item stays on this row when it fits, else it starts the next one.
void vertical_separator();
float checkbox_width(const char* text);
void wrap_before(float next_width);
// A selectable label bound to `value == mine`; true when clicked.
template <typename T>
bool choice(const char* text, T& value, T mine) {
  const ImVec2 size = ImGui::CalcTextSize(text, nullptr, true);
  if (themed_selectable(text, value == mine, 0, size)) {
    value = mine;
    return true;
  }
  return false;
}

// The window's "Close" button, which both views' copy rows end with: placed at the row's right
// end unless the row's items already reach past that; true when clicked.
bool show_preview_close_button();
// The width of a button with this label (its "##" part not shown) in the current style.
float preview_button_width(const char* label);
// A button of both views that is shown greyed and cannot be clicked while not `enabled`; true
// when clicked while enabled. `height` 0 is the toolkit's frame height.
bool preview_button(const char* label, bool enabled, float height = 0);
// Both views' spinner: eight dots turning once a second, the brightest leading, as high as a
// button.
void preview_spinner();

// Both views page with Page Up/Down and Ctrl+Home/End: while those keys scroll the rows, the
// toolkit's focus ring (which follows them to the first or last widget) stays hidden.
void hide_nav_ring_while_paging();

// While it lives, fields and boxes drawn in the preview window are outlined in the light look,
// where a field's fill is the window's own panel fill. Both views' bars use it.
struct PreviewFieldOutline {
  PreviewFieldOutline();
  ~PreviewFieldOutline();
  PreviewFieldOutline(const PreviewFieldOutline&) = delete;
  PreviewFieldOutline& operator=(const PreviewFieldOutline&) = delete;
};

}  // namespace quarvex
