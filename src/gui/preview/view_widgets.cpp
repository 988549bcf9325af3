/*
 * Provides small ImGui helpers shared by the preview windows: labels, a clipped one-line label
 * fitted to the width, wrapping of inline controls, a path tooltip broken after slashes, hiding
 * the navigation highlight while paging keys are held, a scoped frame-border override, buttons,
 * and a spinner. Each one acts on ImGui's current window and cursor, so it must be called between
 * a window's begin and end within a frame.
 */
#include "gui/preview/view_widgets.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

// The begin/end pointer pair lets string_views that are not null-terminated print.
void label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

void coloured_label(std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  label(text);
  ImGui::PopStyleColor();
}

bool ellipsis_label(std::string_view text, const ImVec4& colour) {
  // The width is at least 1 point, so neither ItemSize nor fit_text gets zero or a negative width.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetTextLineHeight();
  ImGui::ItemSize(ImVec2(width, height));
  const ImRect box(pos, ImVec2(pos.x + width, pos.y + height));
  // A label clipped out of view is neither fitted nor drawn.
  if (!ImGui::ItemAdd(box, 0)) return false;
  ImFont* font = ImGui::GetFont();
  // fit_text gives the part of the text that is drawn within the width.
  const FittedText fitted = fit_text(text, style_of(font, ImGui::GetFontSize()), width);
  // Clipped in the gap below the line rather than at its foot, where underscores and other
  // glyphs that reach below the font's line would be cut off.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(box.Min, ImVec2(box.Max.x, box.Max.y + ImGui::GetStyle().ItemSpacing.y), true);
  draw_text(draw, font, box.Min, ImGui::GetColorU32(colour), fitted.shown);
  draw->PopClipRect();
  // The result is whether the pointer is over the label's box.
  return ImGui::IsItemHovered();
}

void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

float checkbox_width(const char* text) {
  // The width is the square box (frame height), then inner spacing, then the label; CalcTextSize
  // with true leaves out any text after "##".
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(text, nullptr, true).x;
}

void wrap_before(float next_width) {
  ImGui::SameLine();
  // The next widget stays on this line unless the remaining width cannot hold it.
  if (ImGui::GetContentRegionAvail().x < next_width) ImGui::NewLine();
}

void path_tooltip(std::string_view path, float width) {
  ImFont* font = ImGui::GetFont();
  // Each pass shows one line and removes it from the path.
  while (!path.empty()) {
    std::size_t cut = path.size();
    // When the whole rest fits, it forms one line.
    if (text_width(path, font) > width) {
      // Measured a component at a time: the same texts every frame, so their layouts stay cached.
      std::size_t fits = 0;
      float fitted_width = 0;
      // Components are taken up to and including each slash while they fit. The first component is
      // always taken, even when too wide, so every line holds at least one.
      for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const float with_next = fitted_width + text_width(path.substr(fits, slash + 1 - fits), font);
        if (fits > 0 && with_next > width) break;
        fitted_width = with_next;
        fits = slash + 1;
      }
      // A rest with no slash is shown whole, even when too wide.
      if (fits > 0) cut = fits;
    }
    laid_out_label(path.substr(0, cut));
    path.remove_prefix(cut);
  }
}

void hide_nav_ring_while_paging() {
  // ImGui's keyboard navigation reads the paging keys too and moves its focus ring to the first
  // or last widget, a frame later; with the ring shown, Space would then press that widget.
  const auto held = [](ImGuiKey key) {
    const int index = ImGui::GetKeyIndex(key);
    // The release frame counts too, since the focus ring moves a frame after the key.
    return ImGui::IsKeyDown(index) || ImGui::IsKeyReleased(index);
  };
  if (held(ImGuiKey_PageUp) || held(ImGuiKey_PageDown) || held(ImGuiKey_Home) || held(ImGuiKey_End)) {
    ImGui::GetCurrentContext()->NavDisableHighlight = true;
  }
}

PreviewFieldOutline::PreviewFieldOutline() {
  // In the dark look the theme's border size is kept; otherwise the fields get a 1-point outline.
  // The destructor pops it, so the object must wrap exactly the field widgets.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, dark_look() ? ImGui::GetStyle().FrameBorderSize : 1.0f);
}
PreviewFieldOutline::~PreviewFieldOutline() { ImGui::PopStyleVar(); }

bool show_preview_close_button() {
  const float width = preview_button_width("Close");
  // The button is right-aligned to the content region and never placed left of the current cursor.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  return ImGui::Button("Close");
}

float preview_button_width(const char* label) {
  // Button text plus frame padding on both sides, with any "##" suffix hidden.
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

bool preview_button(const char* label, bool enabled, float height) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label, ImVec2(0, height));
  ImGui::EndDisabled();
  // A click counts only while enabled.
  return clicked && enabled;
}

void preview_spinner() {
  const float size = ImGui::GetFrameHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // A square one frame high is reserved, so the layout moves past the spinner.
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(pos.x + size * 0.5f, pos.y + size * 0.5f);
  const float radius = size * 0.32f;
  // lead goes through 0 to 7 once per second.
  const int lead = static_cast<int>(std::fmod(ImGui::GetTime(), 1.0) * 8.0);
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (int i = 0; i < 8; ++i) {
    const float angle = static_cast<float>(i) * 0.785398f;
    const int behind = (lead - i + 8) % 8;  // 0: the leading dot
    // Alpha falls by 0.1 for each step behind the lead. Example: with lead 3, dot 3 gets 1.0, dot
    // 2 gets 0.9, and dot 4 (7 behind) gets 0.3.
    colour.w = 1.0f - 0.1f * static_cast<float>(behind);
    draw->AddCircleFilled(ImVec2(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)),
                          size * 0.07f + 0.5f, ImGui::GetColorU32(colour));
  }
}

}  // namespace quarvex
