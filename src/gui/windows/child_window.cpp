/*
 * Shared pieces of the child windows. Fixed descriptions give each window's id, title and size.
 * Hosting wraps content in the frame's begin and end calls for one frame. Two button looks are
 * built on one styled button, and an Escape test behaves as a desktop dialog does. Small helpers
 * handle text, separators and the spacing that keeps footers at the bottom. Every style push here
 * is popped in the same function, so callers see the style unchanged.
 */
#include "gui/windows/child_window.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "gui/frame/fonts.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

namespace {

constexpr float BUTTON_ROUNDING = 7.0f;
const ImVec2 CLOSE_BUTTON_SIZE(90.0f, 30.0f);

// Only the id, title and size are set; every other field keeps the default of ChildWindowSpec.
ChildWindowSpec fixed_window(std::string_view id, std::string_view title, float width, float height) {
  ChildWindowSpec spec;
  spec.id = std::string(id);
  spec.title = std::string(title);
  spec.width = width;
  spec.height = height;
  return spec;
}

// A button in one look: the fill, a lighter fill while hovered, a darker one while pressed.
bool styled_button(std::string_view text, ImVec2 size, bool enabled, const ImVec4& label, const ImVec4& fill,
                   const ImVec4& hovered, const ImVec4& pressed) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, BUTTON_ROUNDING);
  ImGui::PushStyleColor(ImGuiCol_Text, label);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, pressed);
  ImGui::BeginDisabled(!enabled);
  const std::string label_text(text);  // our own fixed labels, which are also the ids
  // Combining the result with `enabled` keeps a disabled button from ever reporting a click,
  // whatever Button returns inside the disabled block.
  const bool clicked = ImGui::Button(label_text.c_str(), size) && enabled;
  ImGui::EndDisabled();
  // These pops match the four colours and the one style variable pushed above.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar();
  return clicked;
}

}  // namespace

ChildWindowSpec export_window_spec() { return fixed_window("quarvex-export", EXPORT_WINDOW_TITLE, 460, 350); }
ChildWindowSpec settings_window_spec() { return fixed_window("quarvex-settings", SETTINGS_WINDOW_TITLE, 440, 365); }
ChildWindowSpec about_window_spec() { return fixed_window("quarvex-about", ABOUT_WINDOW_TITLE, 440, 390); }

ChildWindowSpec preview_window_spec() {
  // This is the only resizable window here, with a minimum size and a maximize button added to its
  // fixed start size.
  ChildWindowSpec spec = fixed_window(PREVIEW_WINDOW_ID, PREVIEW_WINDOW_TITLE, 1000, 640);
  spec.min_width = 680;
  spec.min_height = 420;
  spec.resizable = true;
  spec.maximize_button = true;
  spec.keyboard_navigation = false;  // its views read only the keys they name
  return spec;
}

void host_child_window(FrameServices& frame, const ChildWindowSpec& spec, bool& close_requested,
                       const std::function<void()>& content) {
  // The end call is made even when the begin call failed or a close was requested, so begin and
  // end always stay paired.
  if (frame.begin_child_window(spec, close_requested) && !close_requested) content();
  frame.end_child_window();
}

bool themed_button(std::string_view text, ImVec2 size, bool enabled) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Only the fill is themed here; the hover and press colours come from the current style.
  return styled_button(text, size, enabled, text_colour(), themed_button_fill(),
                       style.Colors[ImGuiCol_ButtonHovered], style.Colors[ImGuiCol_ButtonActive]);
}

bool accent_button(std::string_view text, ImVec2 size, bool enabled) {
  return styled_button(text, size, enabled, opaque_colour(0xFFFFFF), accent_colour(), opaque_colour(0x5A7DE8),
                       opaque_colour(0x3457C4));
}

bool close_button_at_right(float left, float width) {
  // Example: with left 8 and width 424, the button starts at x 342. A row narrower than 90 puts it
  // at `left`.
  ImGui::SetCursorPosX(left + std::max(0.0f, width - CLOSE_BUTTON_SIZE.x));
  return accent_button("Close", CLOSE_BUTTON_SIZE);
}

bool dialog_escape_pressed() {
  // With repeat off, a held key counts once rather than once per repeat.
  if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return false;
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return false;
  const ImGuiContext& g = *GImGui;
  // GImGui is the toolkit's internal context; ActiveId is non-zero while an item such as a text
  // field or a held button owns the input.
  if (g.ActiveId != 0) return false;  // a field being edited ends its edit, a held button goes on
  // The toolkit closes a list or menu open in the last frame on this Escape, before the window sees it.
  for (const ImGuiWindow* window : g.Windows) {
    // Any popup window active in the last frame means the toolkit has already used this Escape to
    // close it.
    if ((window->Flags & ImGuiWindowFlags_Popup) != 0 && window->WasActive) return false;
  }
  return true;
}

void text_line(std::string_view line) { ImGui::TextUnformatted(line.data(), line.data() + line.size()); }

void sized_text(std::string_view line, float size, const ImVec4& colour) {
  ImGui::PushFont(baked_regular_font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  text_line(line);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void child_separator() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(width, 1.0f));
  // The dummy reserves one pixel of height; the line is drawn at the reserved row's top across the
  // full available width.
  add_pixel_row(ImGui::GetWindowDrawList(), at.y, at.x, at.x + width, u32(separator_colour()));
}

void section_break() {
  ImGui::Dummy(ImVec2(0, 6));
  child_separator();
  ImGui::Dummy(ImVec2(0, 5));
}

void space_leaving(float below) {
  // Example: 200 points available with 32 reserved leaves 168. A space of 100.3 rounds to 3210/32,
  // which is 100.3125.
  const float space = std::max(0.0f, ImGui::GetContentRegionAvail().y - below);
  ImGui::Dummy(ImVec2(0.0f, std::round(space * 32.0f) / 32.0f));
}

}  // namespace quarvex
