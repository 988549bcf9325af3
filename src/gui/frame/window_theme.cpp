// The program's palette on top of ImGui's own dark and light styles, and title-bar theming.
#include "gui/frame/window_theme.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"

namespace quarvex {

namespace {
// The look apply_theme installed last.
bool installed_dark = true;
}  // namespace

bool dark_look() { return installed_dark; }

ImVec4 opaque_colour(std::uint32_t rgb) {
  return ImVec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
}

ImVec4 premultiplied_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return ImVec4(0, 0, 0, 0);
  const float alpha = static_cast<float>(a) / 255.0f;
  // Straight channel = premultiplied channel / alpha, both as fractions of 255.
  auto straight = [a](std::uint8_t c) {
    const float v = static_cast<float>(c) / static_cast<float>(a);
    return v > 1.0f ? 1.0f : v;
  };
  return ImVec4(straight(r), straight(g), straight(b), alpha);
}

ImGuiStyle themed_style(bool dark) {
  ImGuiStyle style;
  if (dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  ImVec4* c = style.Colors;
  const auto pick = [dark](std::uint32_t d, std::uint32_t l) { return opaque_colour(dark ? d : l); };
  c[ImGuiCol_WindowBg] = pick(0x1D2128, 0xFFFFFF);
  c[ImGuiCol_ChildBg] = pick(0x1D2128, 0xF5F7FA);
  c[ImGuiCol_FrameBg] = pick(0x171B21, 0xF5F7FA);
  c[ImGuiCol_TableRowBgAlt] = pick(0x252A32, 0xE7ECF2);
  c[ImGuiCol_Button] = pick(0x2B313A, 0xE1E7ED);
  c[ImGuiCol_ButtonHovered] = pick(0x373C46, 0xD6E0EA);
  c[ImGuiCol_ButtonActive] = pick(0x464B55, 0xC3D2E1);
  c[ImGuiCol_NavHighlight] = pick(0xFFFFFF, 0x4169E1);
  // Fields and check boxes are filled almost like the cards they sit on: a 1-pixel border at
  // least 3:1 against every card (non-text contrast) shows where they are, in both looks.
  c[ImGuiCol_Border] = pick(0x737C87, 0x77808B);
  style.FrameBorderSize = 1.0f;
  const ImVec4 selection = dark ? premultiplied_colour(42, 68, 146, 166) : premultiplied_colour(14, 23, 50, 56);
  c[ImGuiCol_TextSelectedBg] = selection;
  c[ImGuiCol_Header] = selection;
  // A row under the pointer, or pressed, takes the selection's colour at half its strength. The
  // toolkit's own hover fill is stronger than this selection, so a hovered row read as the
  // selected one, and a folder name in the link colour lost its contrast on it. Half keeps every
  // row name at 4.5:1 or more on it in both looks.
  const ImVec4 hover(selection.x, selection.y, selection.z, selection.w * 0.5f);
  c[ImGuiCol_HeaderHovered] = hover;
  c[ImGuiCol_HeaderActive] = hover;
  // ImGui has no hyperlink role: link_colour() serves the widgets that draw links.
  return style;
}

int keep_selection_fill(bool selected) {
  if (!selected) return 0;
  const ImVec4 fill = ImGui::GetStyleColorVec4(ImGuiCol_Header);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, fill);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, fill);
  return 2;
}

bool themed_selectable(const char* label, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
  const int kept = keep_selection_fill(selected);
  const bool clicked = ImGui::Selectable(label, selected, flags, size);
  ImGui::PopStyleColor(kept);
  return clicked;
}

void apply_theme(bool dark) {
  installed_dark = dark;
  // Plain labels in ImGui cannot be selected by dragging, and its styles carry no system
  // preference, so installing the chosen style fixes both looks.
  ImGui::GetStyle() = themed_style(dark);
}

void apply_title_bar_theme(NativeWindow window, bool dark) { set_window_theme_variant(window, dark); }

void style_child_window(std::string_view title, NativeWindow owner, bool dark) {
  if (owner == 0) return;
  const NativeWindow child = find_child_native_window(title);
  if (child == 0 || child == owner) return;
  apply_title_bar_theme(child, dark);
  if (window_owner(child) != owner) set_window_owner(child, owner);
}

ImVec4 panel_fill() { return by_theme(0x1D2128, 0xF5F7FA); }
ImVec4 central_fill() { return by_theme(0x1D2128, 0xFFFFFF); }
ImVec4 text_colour() { return by_theme(0xE6EAEF, 0x273542); }
ImVec4 dim_text_colour() { return by_theme(0x97A1AB, 0x586573); }
ImVec4 link_colour() { return by_theme(0x87A5FF, 0x304FB4); }
ImVec4 separator_colour() { return by_theme(0x37404B, 0xCFD7E0); }
ImVec4 disabled_text_colour() { return by_theme(0x68737F, 0x919BA5); }
ImVec4 themed_button_fill() { return by_theme(0x2B313A, 0xE1E7ED); }
ImVec4 form_card_fill() { return by_theme(0x252A32, 0xE7ECF2); }
ImVec4 accent_colour() { return opaque_colour(0x4169E1); }
ImVec4 emblem_centre_colour() { return opaque_colour(0x1A252D); }

ImVec4 app_clear_colour() {
  return dark_look() ? ImVec4(29.0f / 255.0f, 33.0f / 255.0f, 40.0f / 255.0f, 1.0f) : ImVec4(1, 1, 1, 1);
}

bool begin_fixed_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, const ImVec4& fill, bool scrollable) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (!scrollable) flags |= ImGuiWindowFlags_NoScrollWithMouse;
  const bool open = ImGui::Begin(id, nullptr, flags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return open;
}

// ImDrawList::AddLine adds half a pixel to both ends itself, so the path is stroked directly.
void add_pixel_column(ImDrawList* draw, float x, float y0, float y1, ImU32 colour) {
  const float centre = std::floor(x) + 0.5f;
  draw->PathLineTo(ImVec2(centre, y0));
  draw->PathLineTo(ImVec2(centre, y1));
  draw->PathStroke(colour, ImDrawFlags_None, 1.0f);
}

void add_pixel_row(ImDrawList* draw, float y, float x0, float x1, ImU32 colour) {
  const float centre = std::floor(y) + 0.5f;
  draw->PathLineTo(ImVec2(x0, centre));
  draw->PathLineTo(ImVec2(x1, centre));
  draw->PathStroke(colour, ImDrawFlags_None, 1.0f);
}

}  // namespace quarvex
