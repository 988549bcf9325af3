/*
 * Draws the results panel: a header row with the title, the count and the in-result filter bar,
 * then the column header, then the rows. show_results_table first reserves the column header's
 * rectangle with a Dummy, then draws the scrolling body, and only afterwards draws the header into
 * the reserved rectangle. At that point the body's left edge, which shifts with horizontal
 * scrolling, is known. Rows write the selection into app.view and record explorer requests in
 * RowRequests. Filter, sort and width changes are written to app.view, and filter and sort changes
 * then call rebuild_result_view or resort_result_view.
 */
#include "gui/results/table.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/form/widgets.h"
#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"
#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"
#include "gui/results/view.h"

namespace quarvex {

// Each entry gives a column's label, its sort key, how its cell text is made from a row, its
// alignment, its share of the free width and its minimum width. The shares add up to 1.00 (0.27 +
// 0.09 + 0.36 + 0.10 + 0.18).
constexpr std::array<ResultColumn, SORT_COLUMN_COUNT> RESULT_COLUMNS = {{
    {"NAME", SortColumn::Name, [](const ResultRow& row) { return std::string(row.name()); }, CellAlign::Left,
     0.27f, 100.0f},
    {"TYPE", SortColumn::Type, type_text, CellAlign::Left, 0.09f, 65.0f},
    {"LOCATION", SortColumn::Location, [](const ResultRow& row) { return std::string(row.location()); },
     CellAlign::Left, 0.36f, 120.0f},
    {"SIZE", SortColumn::Size, [](const ResultRow& row) { return format_size(row.size); }, CellAlign::Right,
     0.10f, 70.0f},
    {"MODIFIED", SortColumn::Modified, [](const ResultRow& row) { return format_modified_time(row.modified); },
     CellAlign::Right, 0.18f, 115.0f},
}};
// Because of this check, index i of RESULT_COLUMNS, of the column widths and of the stored widths
// all mean the same column. The code relies on that with RESULT_COLUMNS[SortColumn::Name] and with
// widths[0] for the name cell.
static_assert(names_each_column_in_order(RESULT_COLUMNS, [](const ResultColumn& column) { return column.sort; }),
              "the columns' rows stand in SortColumn order");

namespace {

constexpr float HEADER_LABEL_SIZE = 12.0f;
constexpr float RESULTS_TITLE_SIZE = 16.0f;
constexpr float SORTED_LABEL_RESERVE = 23.0f;  // the arrow and its gaps
constexpr float SORT_ARROW_SPAN = 8.0f;
constexpr float HEADER_DIVIDER_INSET = 6.0f;
constexpr float GLYPH_STROKE = 1.15f;
// The glyph's slot before the name's own padding: the folder glyph's stroke ends 19 points in, so
// the name starts 22 in, a clear gap after either glyph (at 19 a name's first letter touched it).
constexpr float NAME_TEXT_INSET = 17.0f;
constexpr float GLYPH_CENTRE_X = 12.0f;
constexpr float FILTER_BAR_GAP = 6.0f;
// The clear button has a fixed width, and the rest of the filter bar is laid out leftwards from
// it.
constexpr float CLEAR_BUTTON_WIDTH = 88.0f;
constexpr const char* SORT_TOOLTIP = "Click to sort; click again to reverse";
constexpr const char* NAMES_ONLY_TOOLTIP =
    "Restrict the result filter to file and folder names. Exact always uses names only.";
constexpr const char* EXACT_TOOLTIP =
    "Match the complete file or folder name (including any extension), ignoring case. No wildcards.";

// The header divider: the dim text colour at 35 % opacity, as premultiplied bytes.
ImVec4 header_divider_colour() {
  return dark_look() ? premultiplied_colour(53, 56, 60, 89) : premultiplied_colour(31, 35, 40, 89);
}

// Tooltips go through laid_out_label rather than plain text, so they use the same text layout as
// the cells.
void tooltip_text(std::string_view text) {
  ImGui::BeginTooltip();
  laid_out_label(text);
  ImGui::EndTooltip();
}

// Paints a laid-out line with its left edge at x, centred on `centre_y`, clipped to `clip`.
void paint_line(ImDrawList* draw, ImFont* font, float x, float centre_y,
                const ImVec4& colour, std::string_view text, const ImVec2& clip_min,
                const ImVec2& clip_max) {
  draw->PushClipRect(clip_min, clip_max, true);
  // The top is floored to a whole pixel: with centre_y 20.5 and a 13-point font, the line starts
  // at 14.
  draw_text(draw, font, ImVec2(x, std::floor(centre_y - font->FontSize * 0.5f)), u32(colour), text);
  draw->PopClipRect();
}

// ---- column header ----

struct HeaderOutcome {
  // The index into RESULT_COLUMNS of the sort area clicked this frame.
  std::optional<std::size_t> sort_clicked;
};

void show_sorted_label(ImDrawList* draw, const ResultColumn& column, bool ascending, float x,
                       float w, const ImRect& header) {
  ImFont* font = baked_regular_font(HEADER_LABEL_SIZE);
  const float size = font->FontSize;
  // The label is fitted to the cell less the room for the arrow, and never to less than 1 point.
  const FittedText label = fit_text(column.label, style_of(font, size), std::max(1.0f, w - SORTED_LABEL_RESERVE));
  // A left-aligned label starts after the padding. A right-aligned one is pushed left far enough
  // for its own width, a gap and the 8-point arrow to end at the right padding. For example, x 0,
  // w 120, padding 6 and a 40-point label give left = 114 - 54 = 60.
  const float left = column.align == CellAlign::Left
                         ? x + CELL_TEXT_PADDING
                         : (x + w - CELL_TEXT_PADDING) - (label.width + CELL_TEXT_PADDING + SORT_ARROW_SPAN);
  const float c = (header.Min.y + header.Max.y) * 0.5f;
  const ImVec2 clip_min(x + CELL_TEXT_PADDING, header.Min.y);
  // The right clip edge is kept no smaller than the left one, so a very narrow column clips
  // everything instead of giving an inverted rectangle.
  const ImVec2 clip_max(std::max(clip_min.x, x + w - CELL_TEXT_PADDING), header.Max.y);
  const ImVec4 accent = link_colour();
  paint_line(draw, font, left, c, accent, label.shown, clip_min, clip_max);
  const float a = left + label.width + CELL_TEXT_PADDING;
  // d flips the chevron: ascending (d = -1) puts the tip 3 points above the centre and the arms 2
  // points below it, so the arrow points up.
  const float d = ascending ? -1.0f : 1.0f;
  draw->PushClipRect(clip_min, clip_max, true);
  const ImVec2 tip(a + 4.0f, c + 3.0f * d);
  // The two strokes run from a+0.5 to the tip at a+4 and on to a+7.5, which fills the 8-point
  // SORT_ARROW_SPAN.
  draw->AddLine(ImVec2(a + 0.5f, c - 2.0f * d), tip, u32(accent), 1.5f);
  draw->AddLine(tip, ImVec2(a + 7.5f, c - 2.0f * d), u32(accent), 1.5f);
  draw->PopClipRect();
}

// The header is its own child window on the rectangle the table reserved. Columns start at
// rows_left, the body's scrolled left edge, so they stay over their cells when the body scrolls
// sideways.
HeaderOutcome show_column_header(ResultsView& view, FrameServices& frame, const ImRect& header,
                                 float rows_left, const ColumnWidths& widths) {
  HeaderOutcome outcome;
  ImGui::SetCursorScreenPos(header.Min);
  // Zero padding makes the child's content start exactly at header.Min.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = ImGui::BeginChild("quarvex-results-header", header.GetSize(), false,
                                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                          ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  if (open) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = window->DrawList;
    const ImRect clip = window->ClipRect;
    float x = rows_left;
    for (std::size_t i = 0; i < SORT_COLUMN_COUNT; ++i) {
      const ResultColumn& column = RESULT_COLUMNS[i];
      const float w = widths[i];
      const ImRect cell(x, header.Min.y, x + w, header.Max.y);
      // Visibility only gates drawing. The sort area and the resize strip are each tested for the
      // clip separately.
      const bool cell_visible = cell.Overlaps(clip);
      const int index = static_cast<int>(i);

      // Sort area: the cell less its resize strip.
      ImRect sort_area(cell.Min, ImVec2(cell.Max.x - COLUMN_RESIZE_HANDLE_WIDTH, cell.Max.y));
      ImRect visible_sort = sort_area;
      // Only the part of the sort area inside the child's clip is registered, so an off-screen
      // column takes no clicks.
      visible_sort.ClipWithFull(clip);
      // The "sort" and "resize" scopes give each column two distinct IDs built from the same
      // index.
      ImGui::PushID("sort");
      const ImGuiID sort_id = window->GetID(index);
      ImGui::PopID();
      if (visible_sort.GetWidth() > 0 && visible_sort.GetHeight() > 0) {
        ImGui::ItemAdd(visible_sort, sort_id);
        bool hovered = false, held = false;
        // ButtonBehavior is true on a completed click. Clicking starts a sort but does not apply
        // it here; the caller applies it after the header is drawn.
        if (ImGui::ButtonBehavior(visible_sort, sort_id, &hovered, &held)) outcome.sort_clicked = i;
        if (hovered) {
          // The hover fill covers the whole sort area and is clipped by the draw list, so a
          // half-visible column still shows its full edge.
          draw->AddRectFilled(sort_area.Min, sort_area.Max, u32(themed_button_fill()), 3.0f);
          ImGui::SetTooltip("%s", SORT_TOOLTIP);
        }
        ImGui::RenderNavHighlight(sort_area, sort_id);
      }

      if (cell_visible) {
        // The sorted column gets the accent label and the arrow, and every other column gets a dim
        // plain label.
        if (column.sort == view.sort_column) {
          show_sorted_label(draw, column, view.sort_ascending, x, w, header);
        } else {
          draw_cell_text(cell.Min, cell.Max,
                         CellText{column.label, baked_regular_font(HEADER_LABEL_SIZE), dim_text_colour()},
                         column.align);
        }
      }

      // Resize handle: the strip at the cell's right end.
      const ImRect handle(ImVec2(cell.Max.x - COLUMN_RESIZE_HANDLE_WIDTH, cell.Min.y), cell.Max);
      ImGui::PushID("resize");
      const ImGuiID resize_id = window->GetID(index);
      ImGui::PopID();
      bool handle_hot = false;
      // ItemAdd is false when the strip is clipped away, so a hidden column edge cannot be
      // dragged.
      if (ImGui::ItemAdd(handle, resize_id)) {
        bool hovered = false, held = false;
        ImGui::ButtonBehavior(handle, resize_id, &hovered, &held);
        handle_hot = hovered || held;
        if (handle_hot) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // While the strip is held, each frame's horizontal mouse movement is added to the width
        // and clamped. Storing the result means this column no longer follows its default share of
        // the free width.
        if (held) {
          const float delta = ImGui::GetIO().MouseDelta.x;
          if (delta != 0.0f) {
            view.column_widths[i] = resized_column_width(i, w, delta);
            frame.request_repaint();
          }
        }
      }

      if (cell_visible) {
        // Flooring and adding 0.5 puts the 1-point divider on a pixel centre, so it stays sharp.
        // It sits just inside the cell's right edge.
        const float line_x = std::floor(x + w - 1.0f) + 0.5f;
        draw->AddLine(ImVec2(line_x, header.Min.y + HEADER_DIVIDER_INSET),
                      ImVec2(line_x, header.Max.y - HEADER_DIVIDER_INSET),
                      u32(handle_hot ? link_colour() : header_divider_colour()), 1.0f);
      }
      x += w;
    }
  }
  // EndChild is called whether or not BeginChild returned open, as the toolkit requires.
  ImGui::EndChild();
  return outcome;
}

// ---- rows ----

struct RowColours {
  ImVec4 glyph;
  ImVec4 name;
  ImVec4 other;
};

// Colours are given in glyph, name, other order. A selected row uses one strong colour for the
// glyph and the name. A folder uses the link colour. A file has a dim glyph and a name in normal
// text. The other cells are always dim.
RowColours row_colours(bool selected, bool folder) {
  const ImVec4 dim = dim_text_colour();
  if (selected) {
    const ImVec4 strong = by_theme(0xFFFFFF, 0x273542);
    return {strong, strong, dim};
  }
  if (folder) return {link_colour(), link_colour(), dim};
  return {dim, text_colour(), dim};
}

// The points are offsets from c. The array holds eight points, and the callers pass seven, six and
// three.
void polyline(ImDrawList* draw, ImVec2 c, std::initializer_list<ImVec2> points, ImU32 colour) {
  ImVec2 at[8];
  int n = 0;
  for (ImVec2 p : points) at[n++] = ImVec2(c.x + p.x, c.y + p.y);
  draw->AddPolyline(at, n, colour, ImDrawFlags_None, GLYPH_STROKE);
}

// The folder is a closed outline with a tab on its top edge. The file is a page with a cut corner,
// and its second stroke draws the fold.
void draw_row_glyph(ImDrawList* draw, bool folder, ImVec2 c, ImU32 colour) {
  if (folder) {
    polyline(draw, c, {{-6.2f, 5}, {-6.2f, -5}, {-2, -5}, {0, -3}, {6.2f, -3}, {6.2f, 5}, {-6.2f, 5}},
             colour);
  } else {
    polyline(draw, c, {{-4.5f, -6.2f}, {1.2f, -6.2f}, {4.5f, -2.9f}, {4.5f, 6.2f}, {-4.5f, 6.2f},
                       {-4.5f, -6.2f}},
             colour);
    polyline(draw, c, {{1.2f, -6.2f}, {1.2f, -2.9f}, {4.5f, -2.9f}}, colour);
  }
}

// Whether the keyboard's cursor (ImGui's navigation focus) is on this item and shown.
bool keyboard_cursor_on(ImGuiID id) { return GImGui->NavId == id && !GImGui->NavDisableHighlight; }

// A thin outline of the border colour around the whole row: quieter than the selection's fill.
void row_cursor_outline(ImVec2 origin, const ColumnWidths& widths) {
  // The outline spans the sum of all column widths, not only the name button, so the whole row is
  // marked.
  float width = 0;
  for (float w : widths) width += w;
  const ImVec2 min(std::floor(origin.x), std::floor(origin.y));
  const ImVec2 max(std::floor(origin.x + width), std::floor(origin.y + RESULT_ROW_HEIGHT));
  ImGui::GetWindowDrawList()->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 0.0f, ImDrawFlags_None, 1.0f);
}

// One row; answers what the name button saw this frame.
struct RowResponse {
  bool clicked = false;
  bool secondary_clicked = false;
  bool double_clicked = false;
  bool hovered = false;
};

RowResponse show_result_row(const ColumnWidths& widths, const ResultRow& row, bool selected,
                            const RowColours& colours) {
  RowResponse response;
  // No horizontal spacing: the button's sensing area must not reach into the next cell.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImRect name_cell(origin, ImVec2(origin.x + widths[0], origin.y + RESULT_ROW_HEIGHT));
  // The keyboard's cursor is drawn by row_cursor_outline instead of ImGui's hover fill and ring,
  // which looked like a second selection.
  const bool cursor = keyboard_cursor_on(ImGui::GetID("##name"));
  int pushed_colours = 0;
  if (cursor) {
    // Hides the toolkit's focus ring for this row; the outline drawn after the button replaces it.
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
    ++pushed_colours;
    // The hover look stands for the cursor, not for the pointer (a selected row keeps its fill below).
    if (GImGui->NavDisableMouseHover && !selected) {
      ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0, 0, 0, 0));
      ++pushed_colours;
    }
  }
  // keep_selection_fill returns how many colours it pushed, so all pushed colours come off in a
  // single pop.
  pushed_colours += keep_selection_fill(selected);
  // The button carries no text of its own: the name is painted over it as data.
  response.clicked = ImGui::Selectable("##name", selected, ImGuiSelectableFlags_AllowDoubleClick,
                                       ImVec2(widths[0], RESULT_ROW_HEIGHT));
  ImGui::PopStyleColor(pushed_colours);
  ImGui::PopStyleVar();
  if (cursor) row_cursor_outline(origin, widths);
  // These are asked right after the Selectable, since the outline is drawn straight to the draw
  // list and adds no item. A double click counts only while this row is hovered.
  response.hovered = ImGui::IsItemHovered();
  response.secondary_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
  response.double_clicked = response.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The glyph is clipped to the name cell, so a narrow NAME column cuts it instead of letting it
  // spill into TYPE.
  draw->PushClipRect(name_cell.Min, name_cell.Max, true);
  draw_row_glyph(draw, row.is_dir,
                 ImVec2(name_cell.Min.x + GLYPH_CENTRE_X, (name_cell.Min.y + name_cell.Max.y) * 0.5f),
                 u32(colours.glyph));
  draw->PopClipRect();
  const ResultColumn& name = RESULT_COLUMNS[static_cast<std::size_t>(SortColumn::Name)];
  draw_cell_text(ImVec2(name_cell.Min.x + NAME_TEXT_INSET, name_cell.Min.y), name_cell.Max,
                 CellText{row.name(), nullptr, colours.name}, name.align);  // the row's own text, not a copy a frame
  return response;
}

// The cells after the name button (TYPE, LOCATION, SIZE, MODIFIED), touching it; hover only.
void show_other_cells(const ColumnWidths& widths, const ResultRow& row, const RowColours& colours) {
  // Starts at 1 because column 0, the name, is the button drawn by show_result_row.
  for (std::size_t i = 1; i < SORT_COLUMN_COUNT; ++i) {
    // Zero spacing makes each cell start exactly where the previous one ends.
    ImGui::SameLine(0.0f, 0.0f);
    // The Dummy gives each cell an item rectangle for its text and for the hover test, without
    // making it clickable.
    ImGui::Dummy(ImVec2(widths[i], RESULT_ROW_HEIGHT));
    const std::string text = RESULT_COLUMNS[i].cell_text(row);
    const bool cut = draw_cell_text(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                    CellText{text, nullptr, colours.other}, RESULT_COLUMNS[i].align);
    // A tooltip appears only when the text was cut to fit, and it shows the whole text.
    if (cut && ImGui::IsItemHovered()) tooltip_text(text);
  }
}

// p is a position in the view and k is the row's index in app.results. The selection and every
// request store k, so they survive a re-sort or a filter change.
void show_result_rows(SearchApp& app, FrameServices& frame, const ColumnWidths& widths, int first, int end,
                      RowRequests& requests) {
  const ResultRows& results = *app.results;
  for (int p = first; p < end; ++p) {
    const std::size_t k = app.view.order[static_cast<std::size_t>(p)];
    const ResultRow& row = results[k];
    const bool selected = app.view.selection == k;
    const RowColours colours = row_colours(selected, row.is_dir);
    // IDs are scoped by view position, so each visible row's button and menu have distinct IDs.
    ImGui::PushID(p);
    const RowResponse response = show_result_row(widths, row, selected, colours);
    // A right click selects too, so the menu's row is also the selected row. A repaint is asked
    // for only when the selection actually changes.
    if ((response.clicked || response.secondary_clicked) && app.view.selection != k) {
      app.view.selection = k;
      frame.request_repaint();  // the rows above and the status bar were drawn with the old one
    }
    // The double click is only recorded here; the panel carries out the request later.
    if (response.double_clicked) requests.explorer = double_click_request(row, k);
    // The menu reads the name button as the last item, so it comes before the tooltip.
    if (ImGui::BeginPopupContextItem("row-menu")) {
      show_row_context_menu(row, k, requests, app.status_text, frame);
      ImGui::EndPopup();
    }
    // Hovering the name shows the full path, made readable with lossy_utf8.
    if (response.hovered) tooltip_text(lossy_utf8(row.full_path()));
    show_other_cells(widths, row, colours);
    ImGui::PopID();
  }
}

// The message is centred on the child's inner rectangle and floored to whole pixels.
void show_empty_text(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect visible = window->InnerRect;
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  const ImVec2 centre = visible.GetCenter();
  ImDrawList* draw = window->DrawList;
  draw->PushClipRect(visible.Min, visible.Max, true);
  draw->AddText(font, size, ImVec2(std::floor(centre.x - extent.x * 0.5f), std::floor(centre.y - extent.y * 0.5f)),
                u32(dim_text_colour()), text.data(), text.data() + text.size());
  draw->PopClipRect();
}

// The vertical middle of a row of `height` starting at `top`, for an item `item_height` high.
float centred_top(float top, float height, float item_height) {
  // For example, top 10, height 30 and an item 20 high give 15.
  return std::floor(top + (height - item_height) * 0.5f);
}

void show_result_filter_bar(SearchApp& app, FrameServices& frame, float left, float right, float top,
                            float height) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float check_height = ImGui::GetFrameHeight();
  const auto check_width = [&](const char* label) {
    return check_height + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
  };

  // Placed leftwards from the right end: "Clear filter", the edit, "Names only", "Exact".
  float x = right - CLEAR_BUTTON_WIDTH;
  ImGui::SetCursorScreenPos(ImVec2(x, top));
  const bool cleared = ImGui::Button("Clear filter", ImVec2(CLEAR_BUTTON_WIDTH, height));

  x -= FILTER_BAR_GAP;
  const float available = std::max(0.0f, x - left);
  // The edit gets what is left after about 180 points for the checkboxes, but no less than 80 and
  // no more than 250. With 500 points free it gets 250; with 300 it gets 120; with 200 it gets 80.
  const float edit_width = std::min(250.0f, std::max(80.0f, available - 180.0f));
  x -= edit_width;
  const char* hint = app.view.filter_exact        ? "Exact name..."
                     : app.view.filter_names_only ? "Filter names..."
                                             : "Filter within results...";
  ImGui::SetCursorScreenPos(ImVec2(x, top));
  // The vertical padding is set so the field's height matches the bar: (height - font size) / 2 on
  // each side.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(style.FramePadding.x, std::max(0.0f, (height - ImGui::GetFontSize()) * 0.5f)));
  ImGui::SetNextItemWidth(edit_width);
  bool changed = text_field("##result-filter", app.view.filter_text, hint);
  ImGui::PopStyleVar();

  x -= FILTER_BAR_GAP + check_width("Names only");
  ImGui::SetCursorScreenPos(ImVec2(x, centred_top(top, height, check_height)));
  // While Exact is on, Names only is greyed and shown ticked, since an exact match always uses
  // names only. Only its own flag is written when it is clicked.
  ImGui::BeginDisabled(app.view.filter_exact);
  bool shown = app.view.filter_names_only || app.view.filter_exact;
  if (ImGui::Checkbox("Names only", &shown)) {
    app.view.filter_names_only = shown;
    changed = true;
  }
  ImGui::EndDisabled();
  // AllowWhenDisabled keeps the tooltip that explains the greyed state.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", NAMES_ONLY_TOOLTIP);

  x -= FILTER_BAR_GAP + check_width("Exact");
  ImGui::SetCursorScreenPos(ImVec2(x, centred_top(top, height, check_height)));
  changed |= ImGui::Checkbox("Exact", &app.view.filter_exact);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", EXACT_TOOLTIP);

  // Clearing is applied after the other widgets, so one rebuild covers it together with any other
  // change made in the same frame.
  if (cleared) {
    app.view.filter_text.clear();
    changed = true;
  }
  // Any combination of changes in this frame makes one call to rebuild the view.
  if (changed) rebuild_result_view(app.view, app.results, frame);
}

}  // namespace

// A stored width wins. Otherwise the column gets its share of the available width less
// COLUMN_WIDTH_RESERVE. For example, with 800 points after the reserve, NAME gets 216 and TYPE 72.
// With 400 points, TYPE's 36 is raised to its 65 minimum. Every width is then capped at
// COLUMN_MAX_WIDTH.
ColumnWidths effective_column_widths(const StoredColumnWidths& stored, float available) {
  ColumnWidths widths{};
  for (std::size_t i = 0; i < SORT_COLUMN_COUNT; ++i) {
    const float w = stored[i] ? *stored[i] : (available - COLUMN_WIDTH_RESERVE) * RESULT_COLUMNS[i].default_fraction;
    widths[i] = std::min(COLUMN_MAX_WIDTH, std::max(RESULT_COLUMNS[i].min_width, w));
  }
  return widths;
}

float resized_column_width(std::size_t column, float width, float delta) {
  // The same clamp as the defaults, so a drag can never make a column smaller than its minimum or
  // larger than the cap.
  return std::min(COLUMN_MAX_WIDTH, std::max(RESULT_COLUMNS[column].min_width, width + delta));
}

bool draw_cell_text(const ImVec2& min, const ImVec2& max, const CellText& text, CellAlign align) {
  const float area_left = min.x + CELL_TEXT_PADDING;
  const float area_right = max.x - CELL_TEXT_PADDING;
  // Empty text draws nothing and does not count as cut.
  if (text.text.empty()) return false;
  // A missing font means the current font at the current size; a given font is used at its own
  // baked size.
  ImFont* font = text.font != nullptr ? text.font : ImGui::GetFont();
  const float size = text.font != nullptr ? font->FontSize : ImGui::GetFontSize();
  const FittedText line = fit_text(text.text, style_of(font, size), std::max(1.0f, area_right - area_left));
  // Right-aligned text ends at the right padding: area_right minus the fitted width.
  const float x = align == CellAlign::Left ? area_left : area_right - line.width;
  paint_line(ImGui::GetWindowDrawList(), font, x, (min.y + max.y) * 0.5f,
             text.colour.value_or(text_colour()), line.shown, ImVec2(area_left, min.y),
             ImVec2(std::max(area_left, area_right), max.y));
  // True when the text was shortened; show_other_cells uses this to decide whether a tooltip is
  // needed.
  return line.cut;
}

void show_results_header(SearchApp& app, FrameServices& frame) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = RESULTS_HEADER_ROW_HEIGHT;
  const float gap = ImGui::GetStyle().ItemSpacing.x;

  ImFont* title_font = baked_regular_font(RESULTS_TITLE_SIZE);
  ImGui::PushFont(title_font);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, centred_top(origin.y, height, ImGui::GetTextLineHeight())));
  ImGui::PushStyleColor(ImGuiCol_Text, text_colour());
  ImGui::TextUnformatted("Search results");
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // The count follows the title's actual right edge, whatever width the 16-point title has.
  float x = ImGui::GetItemRectMax().x + gap;

  // Shows the rows in the view against all rows, e.g. "120 of 5000 items" while a filter is
  // active.
  const std::string count = std::to_string(app.view.order.size()) + " of " +
                            std::to_string(app.results ? app.results->size() : 0) + " items";
  ImGui::SetCursorScreenPos(ImVec2(x, centred_top(origin.y, height, ImGui::GetTextLineHeight())));
  ImGui::PushStyleColor(ImGuiCol_Text, dim_text_colour());
  ImGui::TextUnformatted(count.c_str(), count.c_str() + count.size());
  ImGui::PopStyleColor();
  x = ImGui::GetItemRectMax().x + gap;

  // The filter bar fills the space from the count to the row's right end and lays itself out from
  // the right.
  show_result_filter_bar(app, frame, x, origin.x + width, origin.y, height);
  // The row's full extent, whatever the widgets above left behind.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
}

std::string_view empty_view_text(const SharedResults& rows, bool searching) {
  // While a search runs it says so, even if rows have already arrived.
  if (searching) return "Searching...";
  if (!rows || rows->empty()) return "No results to display.";
  return "No matching results for this filter.";
}

void show_results_table(SearchApp& app, FrameServices& frame, RowRequests& requests) {
  const float available = ImGui::GetContentRegionAvail().x;
  const ColumnWidths widths = effective_column_widths(app.view.column_widths, available);
  float total_width = 0;
  for (float w : widths) total_width += w;

  // Reserves the column header's place. The header is drawn into this rectangle after the body.
  ImGui::Dummy(ImVec2(available, RESULT_HEADER_HEIGHT));
  const ImRect header(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::Separator();

  const bool view_empty = app.view.order.empty();
  // The scroll-to-top waits for a view that has rows and is then cleared. An x of -1 leaves the
  // horizontal scroll as it is.
  if (!view_empty && app.view.scroll_to_top) {
    app.view.scroll_to_top = false;
    ImGui::SetNextWindowScroll(ImVec2(-1.0f, 0.0f));
  }
  float rows_left = header.Min.x;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = ImGui::BeginChild("quarvex-results", ImVec2(0, 0), false,
                                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  if (open) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The body's cursor x moves left as the body scrolls sideways, and the header uses it to
    // follow.
    rows_left = ImGui::GetCursorScreenPos().x;
    // The row area is never narrower than the columns, also while it holds no row.
    window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, rows_left + total_width);
    if (view_empty) {
      // The one row of an empty view holds nothing; the message stands over the whole body.
      ImGui::Dummy(ImVec2(0.0f, RESULT_ROW_HEIGHT));
      show_empty_text(empty_view_text(app.results, search_running(app)));
    } else {
      ImGuiListClipper clipper;
      // Each row's step includes the vertical item spacing, so the clipper's positions match the
      // laid-out rows.
      clipper.Begin(static_cast<int>(app.view.order.size()), RESULT_ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.y);
      while (clipper.Step()) show_result_rows(app, frame, widths, clipper.DisplayStart, clipper.DisplayEnd, requests);
      clipper.End();
    }
  }
  ImGui::EndChild();
  // Remembered because drawing the header moves the cursor back up.
  const ImVec2 after_body = ImGui::GetCursorScreenPos();

  // Drawn after the body, because the header needs the body's rows_left.
  const HeaderOutcome outcome = show_column_header(app.view, frame, header, rows_left, widths);
  ImGui::SetCursorScreenPos(after_body);
  if (outcome.sort_clicked) {
    const SortColumn clicked = RESULT_COLUMNS[*outcome.sort_clicked].sort;
    // Clicking the sorted column reverses it; clicking another column sorts by that column
    // ascending.
    if (clicked == app.view.sort_column) {
      app.view.sort_ascending = !app.view.sort_ascending;
    } else {
      app.view.sort_column = clicked;
      app.view.sort_ascending = true;
    }
    // The order is rebuilt once, after the header, so the new order appears on a frame that
    // follows.
    resort_result_view(app.view, app.results, frame);
  }
}

}  // namespace quarvex
