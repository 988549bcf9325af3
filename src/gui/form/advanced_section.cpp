/*
 * Draws the form's advanced section, whose header button toggles advanced_expanded. While filters
 * are active the header also shows an Active badge and a Reset button, and a tab strip beside it
 * chooses filter_tab. Below sits a two-column grid of filter cells. The header and tabs share one
 * two-column table and the grid uses another; each column pushes its own horizontal item spacing,
 * which must be popped before the next column or EndTable. Tab marks and header colours are
 * derived from FilterOptions every frame, so they follow changes made by the cells or the reset.
 */
#include "gui/form/advanced_section.h"

#include <algorithm>
#include <string>

#include <imgui_internal.h>

#include "gui/app.h"
#include "gui/form/attributes_cell.h"
#include "gui/form/content_cells.h"
#include "gui/form/property_cells.h"
#include "gui/form/widgets.h"
#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"
#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

namespace {

constexpr float LEFT_COLUMN_SPACING = 4.0f;
constexpr float RIGHT_COLUMN_SPACING = 5.0f;
constexpr float HEADER_ROUNDING = 4.0f;
constexpr float HEADER_TITLE_INDENT = 13.0f;
constexpr float RESET_FONT_SIZE = 12.0f;
constexpr const char* HEADER_TITLE = "Advanced search options";

// Two equal columns over the available width, one item spacing apart, in one table row.
bool begin_two_columns(const char* id) {
  const float s = ImGui::GetStyle().ItemSpacing.x;
  // Without inner borders a table puts CellPadding.x on each side of the gap between columns.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(s * 0.5f, 0.0f));
  // Equal stretch weights give both columns the same width, and no table settings are saved or
  // restored.
  const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  // When the table did not open nothing was begun, so callers skip both columns and EndTable.
  if (!open) return false;
  ImGui::TableSetupColumn("left", ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableSetupColumn("right", ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableNextRow();
  return true;
}

// Switches to `column` with its own horizontal item spacing; pop it with ImGui::PopStyleVar.
void enter_column(int column, float spacing_x) {
  ImGui::TableSetColumnIndex(column);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing_x, ImGui::GetStyle().ItemSpacing.y));
}

float header_height() {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The header is at least one frame tall, so it lines up with the compact tab buttons in the
  // other column.
  return std::max(ImGui::GetTextLineHeight() + 2.0f * style.FramePadding.y, ImGui::GetFrameHeight());
}

struct TabButton {
  FilterTab value;
  const char* name;
  const char* id;
  bool marked;
  const char* tooltip;
};

std::string tab_label(const char* name, bool marked, const char* id) {
  // Only the text after "###" forms the id, so the " *" mark can come and go without changing the
  // widget id; e.g. "File Content *###tab-content".
  return std::string(name) + (marked ? " *" : "") + "###" + id;
}

// Draws `cell` inside its own id scope, so equal labels in different cells stay distinct.
template <typename Cell>
void grid_cell(const char* id, Cell&& cell) {
  ImGui::PushID(id);
  cell();
  ImGui::PopID();
}

}  // namespace

FilterTabMarks filter_tab_marks(const FilterOptions& filters) {
  const PropertyOptions& p = filters.properties;
  FilterTabMarks marks;
  // The properties mark is set by ads_only or by any size mode, date field, attribute rule or MOTW
  // rule that is not Any. The content mark depends only on enabled.
  marks.properties = p.size_mode != SizeMode::Any || p.date_field != DateField::Any ||
                     std::any_of(p.attribute_rules.begin(), p.attribute_rules.end(),
                                 [](AttributeRule rule) { return rule != AttributeRule::Any; }) ||
                     p.motw_rule != AttributeRule::Any || p.ads_only;
  marks.content = filters.content.enabled;
  return marks;
}

void reset_advanced(FormState& form) {
  // Only the filter block and the depth limit change; include_subfolders and the other form fields
  // keep their values.
  form.filters = default_filter_options();
  form.limit_levels = false;
  form.level_limit_value = 1;
}

AdvancedHeaderColours advanced_header_colours(bool filters_active) {
  // The active look pairs the warning colour with its own hot and resting fills, picked by theme.
  // The resting look uses the link colour on the usual button and card fills.
  if (filters_active) return {warning_colour(), by_theme(0x682B33, 0xFBC6CA), by_theme(0x53272E, 0xFCDDDF)};
  return {link_colour(), themed_button_fill(), form_card_fill()};
}

void show_advanced_section(FormState& form, FrameServices& frame, bool filters_active) {
  if (!begin_two_columns("##advanced-header")) return;
  enter_column(0, LEFT_COLUMN_SPACING);
  show_advanced_header(form, frame, filters_active);
  // Each column's spacing is popped before the next column starts, so one column's spacing never
  // leaks into the other.
  ImGui::PopStyleVar();
  enter_column(1, RIGHT_COLUMN_SPACING);
  show_filter_tabs(form);
  ImGui::PopStyleVar();
  ImGui::EndTable();
}

void show_advanced_header(FormState& form, FrameServices& frame, bool filters_active) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const AdvancedHeaderColours colours = advanced_header_colours(filters_active);
  FormRow row(header_height());

  // The title's room is the row width minus the chevron indent and both paddings, clamped to 1
  // pixel so fit_text always gets a positive width.
  const float room = std::max(1.0f, row.available() - HEADER_TITLE_INDENT - 2.0f * style.FramePadding.x);
  // The shown text may be shortened, or left empty when the room is tiny, which is why the draw
  // below checks for it.
  const std::string title = fit_text(HEADER_TITLE, style_of(ImGui::GetFont(), ImGui::GetFontSize()), room).shown;
  const ImVec2 title_size = ImGui::CalcTextSize(title.c_str());
  const ImVec2 size(title_size.x + HEADER_TITLE_INDENT + 2.0f * style.FramePadding.x,
                    std::max(title_size.y + 2.0f * style.FramePadding.y, ImGui::GetFrameHeight()));
  row.place(size.y);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  // The invisible button only takes input; the fill, outline, chevron and title are drawn by hand
  // onto the window's draw list.
  const bool clicked = ImGui::InvisibleButton("##advanced-header", size);
  const bool hovered = ImGui::IsItemHovered();
  // Focus counts only while navigation highlighting is on, so a mouse click alone does not draw
  // the focus outline.
  const bool focused = ImGui::IsItemFocused() && !GImGui->NavDisableHighlight;
  if (clicked) {
    form.advanced_expanded = !form.advanced_expanded;
    // The chevron and the tooltip follow in the next frame.
    frame.request_repaint();
  }
  // The look follows the state the frame started with; the grid below already follows the click.
  const bool expanded = clicked ? !form.advanced_expanded : form.advanced_expanded;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 title_colour = ImGui::GetColorU32(colours.title);
  draw->AddRectFilled(min, max, ImGui::GetColorU32(hovered || focused ? colours.hot_fill : colours.fill),
                      HEADER_ROUNDING);
  if (focused && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), title_colour,
                  HEADER_ROUNDING, ImDrawFlags_None, 1.0f);
  }
  const float x0 = min.x + style.FramePadding.x + 4.0f;
  const float yc = (min.y + max.y) * 0.5f;
  // With d = 1 (collapsed) the middle point sits 3 px below the centre and the ends 2 px above it,
  // giving a downward chevron; d = -1 flips it upward.
  const float d = expanded ? -1.0f : 1.0f;
  const ImVec2 chevron[3] = {ImVec2(x0 - 3.5f, yc - 2.0f * d), ImVec2(x0, yc + 3.0f * d),
                             ImVec2(x0 + 3.5f, yc - 2.0f * d)};
  draw->AddPolyline(chevron, 3, title_colour, ImDrawFlags_None, 1.5f);
  if (!title.empty()) {
    // The title is centred on yc and floored to a whole pixel, and is indented past the chevron.
    draw->AddText(ImVec2(min.x + style.FramePadding.x + HEADER_TITLE_INDENT, std::floor(yc - title_size.y * 0.5f)),
                  title_colour, title.c_str());
  }
  // The tooltip states what a folder drop does in the current state, so it follows the same
  // expanded value as the chevron.
  item_tooltip(expanded
                   ? "Collapse advanced search options. Dropped folders currently add search locations."
                   : "Expand advanced search options. Dropped folders currently replace search locations.");

  // The badge and the reset button appear only with active filters. The reset button uses a
  // smaller baked font and is placed by that font's height.
  if (!filters_active) return;
  row_label_coloured(row, "Active", warning_colour());
  ImGui::PushFont(baked_regular_font(RESET_FONT_SIZE));
  row.place(ImGui::GetFontSize());
  // The reset applies at once, but this frame's badge and colours came from filters_active as
  // passed in; the next frame reflects the reset.
  if (ImGui::SmallButton("Reset advanced")) reset_advanced(form);
  ImGui::PopFont();
}

void show_filter_tabs(FormState& form) {
  // While collapsed no tabs are drawn, which leaves the right header column empty.
  if (!form.advanced_expanded) return;
  const FilterTabMarks marks = filter_tab_marks(form.filters);
  const TabButton tabs[] = {
      {FilterTab::FileProperties, "File Properties", "tab-properties", marks.properties,
       "Show file property filters. * indicates active criteria; switching sections does not disable filters."},
      {FilterTab::FileContent, "File Content", "tab-content", marks.content,
       "Show file content filters. * indicates active criteria; switching sections does not disable filters."},
  };
  FormRow row(header_height());
  for (const TabButton& tab : tabs) {
    row.place(compact_item_height());
    const std::string label = tab_label(tab.name, tab.marked, tab.id);
    // A click only changes which cells the grid shows; criteria in the other tab stay in force.
    if (selectable_button(label.c_str(), form.filter_tab == tab.value, compact_item_height())) form.filter_tab = tab.value;
    item_tooltip(tab.tooltip);
  }
}

void show_filter_grid(FormState& form, FrameServices& frame) {
  if (!begin_two_columns("##filter-grid")) return;
  FilterOptions& filters = form.filters;

  enter_column(0, LEFT_COLUMN_SPACING);
  // Each cell gets its own id scope, so widgets with equal labels in different cells do not clash.
  grid_cell("match-mode", [&] { show_match_mode_cell(filters.match_mode); });
  grid_cell("exclude-files", [&] { show_exclude_files_cell(filters.exclude_files_text); });
  grid_cell("exclude-folders", [&] { show_exclude_folders_cell(filters.exclude_folders_text); });
  grid_cell("search-depth",
            [&] { show_search_depth_cell(form.include_subfolders, form.limit_levels, form.level_limit_value); });
  // Pops the left column's spacing before the right column pushes its own.
  ImGui::PopStyleVar();

  enter_column(1, RIGHT_COLUMN_SPACING);
  PropertyOptions& properties = filters.properties;
  ContentOptions& content = filters.content;
  if (form.filter_tab == FilterTab::FileProperties) {
    grid_cell("file-size", [&] { show_size_cell(properties); });
    grid_cell("date", [&] { show_date_cell(properties); });
    grid_cell("when", [&] { show_when_cell(properties); });
    grid_cell("attributes", [&] { show_attributes_cell(properties); });
  } else {
    grid_cell("content-toggle", [&] { show_content_toggle_cell(content); });
    grid_cell("content-pattern", [&] { show_content_pattern_cell(content, frame); });
    // The mode as the two cells above left it.
    if (content.mode == ContentMode::Hex) {
      // The hex cells take no state from the form.
      grid_cell("hex-format", [] { show_hex_format_cell(); });
      grid_cell("hex-options", [] { show_hex_options_cell(); });
    } else {
      grid_cell("encoding", [&] { show_encoding_cell(content); });
      grid_cell("content-options", [&] { show_content_options_cell(content); });
    }
  }
  // The right column's spacing is popped before the table closes.
  ImGui::PopStyleVar();
  ImGui::EndTable();
}

}  // namespace quarvex
