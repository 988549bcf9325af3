/*
 * Paints the main window's toolbar row by hand on the window draw list. Invisible buttons give the
 * interaction, and icons, fills, focus rings and labels are drawn over them from fixed geometry
 * and theme-dependent colours. show_toolbar lays out the brand block, a separator and the left
 * button group from the row's left edge, then show_app_buttons places the right group from the
 * right edge leftwards. A click runs the matching action in the same frame. All cells share one
 * row top and are centred vertically in the row's height.
 */
#include "gui/main_window/toolbar.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gui/app.h"
#include "gui/form/search_form.h"
#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/main_window/central_panel.h"

namespace quarvex {

namespace {

constexpr float ITEM_GAP = 6.0f;
constexpr float CORNER_RADIUS = 8.0f;
constexpr float STROKE = 1.65f;
constexpr float LABEL_FONT_SIZE = 12.0f;
constexpr std::uint32_t FOCUS_RING_RGB = 0x4169E1;

// The enum's values 0 to 6 follow the order of TOOLBAR_LABELS and TOOLBAR_TOOLTIPS, so this is the
// index into both.
std::size_t index_of(ToolbarButton button) { return static_cast<std::size_t>(button); }

enum class ColourSet { Standard, Primary, Danger };

ColourSet colour_set(ToolbarButton button) {
  if (button == ToolbarButton::Search) return ColourSet::Primary;
  if (button == ToolbarButton::Stop) return ColourSet::Danger;
  return ColourSet::Standard;
}

// Picks the theme's variant and makes it opaque.
ImVec4 rgb(std::uint32_t dark, std::uint32_t light, bool is_dark) {
  return opaque_colour(is_dark ? dark : light);
}

// Gear outline: eight teeth of four points each, then the first point again.
const std::array<ImVec2, 33>& gear_points() {
  // Each tooth spans a quarter of pi (45 degrees), centred on tooth times 45 degrees. Its four
  // points lie at the factors of that span: the outer pair at radius 8 and the inner pair at 10.3
  // form the raised tip. For tooth 0 the angles are -18, -10.35, 10.35 and 18 degrees. The segment
  // to the next tooth runs at radius 8.
  static const std::array<ImVec2, 33> points = [] {
    std::array<ImVec2, 33> p{};
    const float factors[4] = {-0.4f, -0.23f, 0.23f, 0.4f};
    const float radii[4] = {8.0f, 10.3f, 10.3f, 8.0f};
    for (int tooth = 0; tooth < 8; ++tooth) {
      for (int k = 0; k < 4; ++k) {
        double angle = (tooth + factors[k]) * M_PI / 4.0;
        p[tooth * 4 + k] = ImVec2(static_cast<float>(radii[k] * std::cos(angle)),
                                  static_cast<float>(radii[k] * std::sin(angle)));
      }
    }
    // The polyline is drawn open, so repeating the first point closes the outline.
    p[32] = p[0];
    return p;
  }();
  return points;
}

// Power arc: from up-right through the bottom to up-left, the gap straight above the centre.
const std::array<ImVec2, 33>& power_arc_points() {
  static const std::array<ImVec2, 33> points = [] {
    std::array<ImVec2, 33> p{};
    for (int k = 0; k <= 32; ++k) {
      // The angles run from -0.82 to pi + 0.82 radians in 32 equal steps. With y pointing down,
      // both ends lie above the centre, leaving a gap of about 1.5 radians around straight up,
      // where the Exit icon's bar is drawn.
      double angle = -0.82 + k * (M_PI + 1.64) / 32.0;
      p[k] = ImVec2(static_cast<float>(8.4 * std::cos(angle)), static_cast<float>(8.4 * std::sin(angle)));
    }
    return p;
  }();
  return points;
}

void polyline(ImDrawList* draw, ImVec2 c, std::initializer_list<ImVec2> points, ImU32 colour) {
  std::vector<ImVec2> at;
  at.reserve(points.size());
  // Icon points are offsets from the centre c, in pixels.
  for (ImVec2 p : points) at.emplace_back(c.x + p.x, c.y + p.y);
  draw->AddPolyline(at.data(), static_cast<int>(at.size()), colour, ImDrawFlags_None, STROKE);
}

void polyline(ImDrawList* draw, ImVec2 c, const std::array<ImVec2, 33>& points, ImU32 colour) {
  std::array<ImVec2, 33> at;
  for (std::size_t i = 0; i < points.size(); ++i) at[i] = ImVec2(c.x + points[i].x, c.y + points[i].y);
  draw->AddPolyline(at.data(), static_cast<int>(at.size()), colour, ImDrawFlags_None, STROKE);
}

void line(ImDrawList* draw, ImVec2 c, ImVec2 a, ImVec2 b, ImU32 colour) {
  draw->AddLine(ImVec2(c.x + a.x, c.y + a.y), ImVec2(c.x + b.x, c.y + b.y), colour, STROKE);
}

void draw_icon(ImDrawList* draw, ToolbarButton button, ImVec2 c, ImU32 colour) {
  switch (button) {
    case ToolbarButton::Open:
      polyline(draw, c, {{-9.5f, 7}, {-9.5f, -7}, {-3, -7}, {0, -4}, {9.5f, -4}, {9.5f, 7}, {-9.5f, 7}},
               colour);
      // The second outline is the front flap, sharing the bottom-left corner with the folder body.
      polyline(draw, c, {{-9.5f, 7}, {-6, -1}, {11, -1}, {8, 7}}, colour);
      break;
    case ToolbarButton::Search:
      // The lens sits up and left of centre so the handle fits in the lower right.
      draw->AddCircle(ImVec2(c.x - 2, c.y - 2), 6.5f, colour, 0, STROKE);
      line(draw, c, {3, 3}, {9, 9}, colour);
      break;
    case ToolbarButton::Stop:
      // The last point repeats the first to close the square.
      polyline(draw, c, {{-7, -7}, {7, -7}, {7, 7}, {-7, 7}, {-7, -7}}, colour);
      break;
    case ToolbarButton::Export:
      polyline(draw, c, {{-9, 2}, {-9, 9}, {9, 9}, {9, 2}}, colour);
      line(draw, c, {0, -10}, {0, 3}, colour);
      polyline(draw, c, {{-6, -3}, {0, 3}, {6, -3}}, colour);
      break;
    case ToolbarButton::Settings:
      polyline(draw, c, gear_points(), colour);
      draw->AddCircle(c, 3.3f, colour, 0, STROKE);
      break;
    case ToolbarButton::About:
      draw->AddCircle(c, 9.1f, colour, 0, STROKE);
      draw->AddCircleFilled(ImVec2(c.x, c.y - 5), 1.1f, colour);
      line(draw, c, {0, -1}, {0, 5}, colour);
      break;
    case ToolbarButton::Exit:
      polyline(draw, c, power_arc_points(), colour);
      line(draw, c, {0, -10}, {0, -1}, colour);
      break;
  }
}

// The text's top-left corner in the draw list, in the font baked at `size` points.
void draw_text(ImDrawList* draw, float size, ImVec2 pos, const ImVec4& colour, std::string_view text) {
  ImFont* font = baked_regular_font(size);
  // Using the baked font's own FontSize draws it at its baked size without scaling.
  draw->AddText(font, font->FontSize, pos, u32(colour), text.data(), text.data() + text.size());
}

ImVec2 text_size(float size, std::string_view text) {
  ImFont* font = baked_regular_font(size);
  // A wrap width of FLT_MAX measures the text as a single line.
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void show_brand_block(bool compact, float row_top, float row_height) {
  float width = compact ? 153.0f : 184.0f;
  float x0 = ImGui::GetCursorScreenPos().x;
  // This centres a 56-high cell in the row. A row 70 high, for example, gives y0 = row_top + 7.
  // The emblem at y0 + 28 is then in the cell's middle.
  float y0 = row_top + (row_height - TOOLBAR_CELL_HEIGHT) * 0.5f;
  ImGui::SetCursorScreenPos(ImVec2(x0, y0));
  // The reserved rectangle moves the layout cursor past the block. The drawing below takes no
  // layout space.
  ImGui::Dummy(ImVec2(width, TOOLBAR_CELL_HEIGHT));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(ImVec2(x0 + 20, y0 + 28), 18.0f, u32(accent_colour()), 48);
  draw->AddCircleFilled(ImVec2(x0 + 20, y0 + 28), 6.0f, u32(emblem_centre_colour()), 24);
  if (compact) {
    draw_text(draw, 19.0f, ImVec2(x0 + 42, y0 + 15), link_colour(), PRODUCT_NAME);
  } else {
    draw_text(draw, 23.0f, ImVec2(x0 + 42, y0 + 5), link_colour(), PRODUCT_NAME);
    draw_text(draw, 11.0f, ImVec2(x0 + 46, y0 + 34), dim_text_colour(), PRODUCT_TAGLINE);
  }
}

void show_separator_slot(float row_top, float row_height) {
  float x0 = ImGui::GetCursorScreenPos().x;
  float y0 = row_top + (row_height - 42.0f) * 0.5f;
  ImGui::SetCursorScreenPos(ImVec2(x0, y0));
  // The slot's 42 pixels are centred in the row in the same way as the cells.
  ImGui::Dummy(ImVec2(9.0f, 42.0f));
  // Through the middle of the slot: the pixel column whose centre is x0 + 4.5.
  add_pixel_column(ImGui::GetWindowDrawList(), x0 + 4.0f, y0, y0 + 42.0f, u32(separator_colour()));
}

// Places the next item of the row at `x`, centred vertically for a cell of the toolbar's height.
void place_cell(float x, float row_top, float row_height) {
  ImGui::SetCursorScreenPos(ImVec2(x, row_top + (row_height - TOOLBAR_CELL_HEIGHT) * 0.5f));
}

void next_in_row(float row_top) {
  ImGui::SameLine(0.0f, ITEM_GAP);
  // SameLine keeps the previous item's y, which a centred cell has moved. Resetting to row_top
  // lets place_cell centre each cell from the same top.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top));
}

}  // namespace

bool toolbar_button_enabled(const SearchApp& app, ToolbarButton button) {
  bool searching = search_running(app);
  bool exporting = export_running(app);
  switch (button) {
    // Open is allowed during an export but not during a search.
    case ToolbarButton::Open: return !searching;
    case ToolbarButton::Search: return !searching && !exporting;
    case ToolbarButton::Stop: return searching;
    // Export also needs at least one row in the current view order.
    case ToolbarButton::Export: return !searching && !exporting && !app.view.order.empty();
    case ToolbarButton::Settings:
    case ToolbarButton::About:
    case ToolbarButton::Exit: return true;
  }
  // This is reached only for a value outside the enum.
  return false;
}

ToolbarLook toolbar_button_look(ToolbarButton button, bool enabled, bool hovered, bool pressed,
                                bool focused, bool dark) {
  ToolbarLook look;
  // A disabled button gets only the muted label colour: no fill and no focus ring.
  if (!enabled) {
    look.label = rgb(0x68737F, 0x919BA5, dark);
    return look;
  }
  look.focus_ring = focused;
  switch (colour_set(button)) {
    case ColourSet::Standard:
      look.label = rgb(0xE6EAEF, 0x273542, dark);
      // Standard buttons have no idle fill, and pressing looks the same as hovering.
      if (hovered || focused) look.fill = rgb(0x2B313A, 0xE1E7ED, dark);
      break;
    case ColourSet::Primary:
      look.label = rgb(0xFFF9F0, 0x304FB4, dark);
      // The priority is pressed over hovered over idle. Only the idle fill differs between the
      // themes.
      if (pressed) {
        look.fill = premultiplied_colour(0x11, 0x1B, 0x3A, 0x42);
      } else if (hovered) {
        look.fill = premultiplied_colour(0x1B, 0x2C, 0x5F, 0x6B);
      } else {
        look.fill = dark ? premultiplied_colour(0x12, 0x1D, 0x3F, 0x47)
                         : premultiplied_colour(0x0C, 0x13, 0x29, 0x2E);
      }
      break;
    case ColourSet::Danger:
      look.label = rgb(0xFFFFFF, 0x821D28, dark);
      if (pressed) {
        look.fill = rgb(0x53272E, 0xEFADB1, dark);
      } else if (hovered) {
        look.fill = rgb(0x89373F, 0xFBC6CA, dark);
      } else {
        look.fill = rgb(0x682B33, 0xFCDDDF, dark);
      }
      break;
  }
  return look;
}

ToolbarResponse toolbar_button(ToolbarButton button, bool enabled, std::string_view tooltip) {
  const std::size_t index = index_of(button);
  const std::string_view label = TOOLBAR_LABELS[index];
  const ImVec2 size(toolbar_cell_width(button), TOOLBAR_CELL_HEIGHT);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);

  ToolbarResponse response;
  // Every button uses the same label, so the index in the ID stack keeps their IDs apart.
  ImGui::PushID(static_cast<int>(index));
  ImGui::BeginDisabled(!enabled);
  // The click is also masked with enabled, so a disabled button never reports one.
  response.clicked = ImGui::InvisibleButton("##toolbar-button", size) && enabled;
  response.hovered = enabled && ImGui::IsItemHovered();
  // This is true only while the left mouse button holds the item active. Activation from the
  // keyboard or gamepad does not show the pressed fill.
  response.pressed = enabled && ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  // The focus ring is hidden while ImGui suppresses the navigation highlight.
  response.focused = enabled && ImGui::IsItemFocused() && !GImGui->NavDisableHighlight;
  ImGui::EndDisabled();
  ImGui::PopID();

  ToolbarLook look = toolbar_button_look(button, enabled, response.hovered, response.pressed,
                                         response.focused, dark_look());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (look.fill) draw->AddRectFilled(min, max, u32(*look.fill), CORNER_RADIUS);
  if (look.focus_ring) {
    // Insetting by half a pixel puts the one-pixel outline on pixel centres inside the cell.
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                  u32(opaque_colour(FOCUS_RING_RGB)), CORNER_RADIUS, ImDrawFlags_None, 1.0f);
  }
  // The icon's centre is fixed 18.5 pixels below the cell's top.
  draw_icon(draw, button, ImVec2(min.x + size.x * 0.5f, min.y + 18.5f), u32(look.label));
  const ImVec2 text = text_size(LABEL_FONT_SIZE, label);
  // The label is centred horizontally and its bottom sits 8 pixels above the cell's bottom. A
  // label 30 wide in a 76-wide cell, for example, starts at min.x + 23.
  draw_text(draw, LABEL_FONT_SIZE, ImVec2(min.x + (size.x - text.x) * 0.5f, max.y - 8.0f - text.y),
            look.label, label);

  // The precision form prints a string_view that is not null-terminated, and a % in the tooltip is
  // printed as text.
  if (response.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
  return response;
}

void show_top_panel(SearchApp& app, FrameServices& frame) {
  // The spacing applies to the whole toolbar, including the SameLine gaps and the vertical gap
  // after the row.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ITEM_GAP, 5.0f));
  show_toolbar(app, frame);
  ImGui::PopStyleVar();
}

void show_toolbar(SearchApp& app, FrameServices& frame) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The row is at least one frame high even when the panel reports less space.
  const float row_height = std::max(avail.y, ImGui::GetFrameHeight());
  // Below 980 pixels the brand block switches to its narrower one-line form.
  const bool compact = avail.x < COMPACT_TOOLBAR_WIDTH;

  show_brand_block(compact, origin.y, row_height);
  next_in_row(origin.y);
  show_separator_slot(origin.y, row_height);

  for (ToolbarButton button : {ToolbarButton::Open, ToolbarButton::Search, ToolbarButton::Stop,
                               ToolbarButton::Export}) {
    next_in_row(origin.y);
    place_cell(ImGui::GetCursorScreenPos().x, origin.y, row_height);
    bool enabled = toolbar_button_enabled(app, button);
    if (!toolbar_button(button, enabled, TOOLBAR_TOOLTIPS[index_of(button)]).clicked) continue;
    switch (button) {
      case ToolbarButton::Open: choose_search_folder(app, frame, false); break;
      case ToolbarButton::Search: start_search(app, frame); break;
      case ToolbarButton::Stop: stop_search(app); break;
      // This only sets the flag. The export window is shown elsewhere.
      case ToolbarButton::Export: app.windows.export_open = true; break;
      default: break;
    }
  }
  show_app_buttons(app, frame, origin.x + avail.x, origin.y, row_height);
}

void show_app_buttons(SearchApp& app, FrameServices& frame, float right_edge, float row_top,
                      float row_height) {
  // The cursor runs leftwards: each cell's width is subtracted before placing it, then the gap.
  // With a right edge of 1200, Exit starts at 1138, About at 1070 and Settings at 1002.
  float x = right_edge;
  for (ToolbarButton button : {ToolbarButton::Exit, ToolbarButton::About, ToolbarButton::Settings}) {
    x -= toolbar_cell_width(button);
    place_cell(x, row_top, row_height);
    x -= ITEM_GAP;
    bool enabled = toolbar_button_enabled(app, button);
    if (!toolbar_button(button, enabled, TOOLBAR_TOOLTIPS[index_of(button)]).clicked) continue;
    switch (button) {
      case ToolbarButton::Exit:
        // Any running search is stopped before the main window is asked to close.
        stop_search(app);
        frame.close_main_window();
        break;
      case ToolbarButton::About: app.windows.about_open = true; break;
      case ToolbarButton::Settings: app.windows.settings_open = true; break;
      default: break;
    }
  }
}

}  // namespace quarvex
