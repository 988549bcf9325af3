/*
 * Draws the preview window each frame: a heading with the file name and full path, a switch
 * between the text and HEX views, and for the text view a find bar, encoding and option controls,
 * a navigation row, a clipped rows area, a status line and copy buttons. host_preview_window polls
 * the text load first, then hosts the child window, and on any close request drops the preview
 * state and empties its slot. Within a frame the text view gathers requests from its widgets and
 * keys into a fresh FrameLocals value and acts on them later in the same frame. The rows area
 * reads back its scroll offset, viewport height and maximum scroll into PreviewState, and the next
 * frame's paging buttons and keys use those values.
 */
#include "gui/preview/preview_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/form/content_cells.h"
#include "gui/form/widgets.h"
#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"
#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"
#include "gui/preview/text_pointer.h"
#include "gui/preview/text_rows.h"
#include "gui/windows/child_window.h"
#include "platform/file_info.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

// The rows area uses this width plus the item spacing as the text's left edge in two places,
// row_frame and the geometry passed to pointer handling, so drawing and hit testing agree only
// while both use it.
constexpr float LINE_NUMBER_BOX_WIDTH = 68.0f;
constexpr float MIN_ROW_HEIGHT = 22.0f;
constexpr float HEADING_FONT_SIZE = 19.0f;
constexpr float FIND_FIELD_HEIGHT = 30.0f;
constexpr float ROWS_AREA_RESERVE = 56.0f;  // separator, status line and copy row below the rows

constexpr std::uint32_t CURRENT_FILL = 0x3452AB;

ImFont* heading_font() { return baked_regular_font(HEADING_FONT_SIZE); }

// Every row gets the same height, at least 22 points or the style's frame height if that is
// larger, so row i always starts i*h below the first row.
float row_height() { return std::max(ImGui::GetFrameHeight(), MIN_ROW_HEIGHT); }

// Trailing slashes are stripped but a lone "/" is kept: "/a/b//" gives "b", "/" gives "/", and a
// path without a slash is returned whole.
std::string last_component(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return lossy_utf8(name);
}

// ---- the text view's pieces ----

struct FrameLocals {
  bool find_has_focus = false;
  bool find_requested = false;
  bool restore_find_requested = false;
  bool load_running = false;
  // An absolute vertical offset in points; when set, it wins over both match centring and
  // scroll-to-top in show_rows_area.
  std::optional<float> scroll_request;
  std::size_t match_count = 0;
  bool copy_selection_requested = false;  // Ctrl+C outside the find field
};

// Edits a local copy of the choice, so switch_preview_view runs only on a frame where the user
// actually changed the view, and receives the new value.
void show_preview_mode_switch(PreviewState& state, FrameServices& frame) {
  bool hex = state.hex_selected;
  choice("Text view", hex, false);
  ImGui::SameLine();
  choice("HEX view", hex, true);
  if (hex != state.hex_selected) switch_preview_view(state, frame, hex);
}

void show_preview_find_bar(PreviewState& state, FrameLocals& locals) {
  // The row is as high as its 30-point field; labels and buttons centre on it.
  const float pad_y = std::max(0.0f, (FIND_FIELD_HEIGHT - ImGui::GetFontSize()) * 0.5f);
  // Only the vertical padding changes: a 16-point font gives (30 - 16) / 2 = 7 points, so the
  // field is 30 points high. The push has to stay in effect until the last button has been drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
  ImGui::AlignTextToFramePadding();
  label("Find");
  ImGui::SameLine();
  choice("Text", state.find_edit.mode, ContentMode::Text);
  ImGui::SameLine();
  choice("RegEx", state.find_edit.mode, ContentMode::Regex);
  ImGui::SameLine();
  // Leaves 160 points for the two buttons on its right but never gets narrower than 80 points: 500
  // points available gives 340, and 200 gives 80.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 160.0f, 80.0f));
  const bool entered = text_field("##preview-find", state.find_edit.pattern, "Find within this file...",
                                  ImGuiInputTextFlags_EnterReturnsTrue);
  // Read straight after the field, so read_paging_keys can ignore the paging keys while the user
  // is typing a pattern.
  locals.find_has_focus = ImGui::IsItemActive();
  if (entered) locals.find_requested = true;
  ImGui::SameLine();
  if (ImGui::Button("Find")) locals.find_requested = true;
  ImGui::SameLine();
  if (ImGui::Button("Original search")) locals.restore_find_requested = true;
  ImGui::PopStyleVar();
}

void show_encoding_choices(ContentOptions& find) {
  // Casts the indices 0 to 4 to TextEncoding, so the list shows the enum's first five values in
  // their declared order.
  for (int i = 0; i < 5; ++i) {
    const auto encoding = static_cast<TextEncoding>(i);
    if (themed_selectable(encoding_label(encoding), find.encoding == encoding)) find.encoding = encoding;
  }
}

void whole_words_checkbox(ContentOptions& find) {
  ImGui::BeginDisabled(find.mode != ContentMode::Text);
  bool value = find.whole_words;
  // The mode is checked a second time so a click can never set whole_words while the mode is not
  // Text.
  if (ImGui::Checkbox("Whole words", &value) && find.mode == ContentMode::Text) find.whole_words = value;
  ImGui::EndDisabled();
}

void show_preview_options(ContentOptions& find) {
  ImGui::SetNextItemWidth(150.0f);
  if (ImGui::BeginCombo("##preview-encoding", encoding_label(find.encoding))) {
    show_encoding_choices(find);
    ImGui::EndCombo();
  }
  wrap_before(checkbox_width("Skip binary files"));
  ImGui::Checkbox("Skip binary files", &find.skip_binary);
  wrap_before(checkbox_width("Case sensitive"));
  ImGui::Checkbox("Case sensitive", &find.case_sensitive);
  wrap_before(checkbox_width("Whole words"));
  whole_words_checkbox(find);
}

void show_preview_nav_row(PreviewState& state, FrameLocals& locals) {
  const bool before = state.matching_lines_only;
  choice("Full document", state.matching_lines_only, false);
  wrap_before(ImGui::CalcTextSize("Matching lines").x);
  // Matching lines can be chosen only while a document is loaded and its applied find is enabled.
  ImGui::BeginDisabled(!(state.document && state.find_applied.enabled));
  choice("Matching lines", state.matching_lines_only, true);
  ImGui::EndDisabled();
  // On a switch the row indices now mean other lines. The selection is dropped, the view goes to
  // the top or re-centres the current match, and the zeroed offsets keep both Page buttons
  // disabled until the rows area reads them back.
  if (state.matching_lines_only != before) {
    state.selection.reset();  // its lines need not be shown any more
    state.scroll_to_top = true;
    state.scroll_to_match = state.current_match.has_value();
    state.scroll_offset = 0;
    state.max_scroll = 0;
  }
  ImGui::SameLine();
  vertical_separator();
  wrap_before(preview_button_width("Page Up"));
  // The half-point margin absorbs float error, so an offset of 0.3 counts as already at the top.
  if (preview_button("Page Up", !locals.load_running && state.scroll_offset > 0.5f)) {
    locals.scroll_request = page_up_offset(state.scroll_offset, state.viewport_height, state.max_scroll);
  }
  wrap_before(preview_button_width("Page Down"));
  if (preview_button("Page Down", !locals.load_running && state.max_scroll > state.scroll_offset + 0.5f)) {
    locals.scroll_request = page_down_offset(state.scroll_offset, state.viewport_height, state.max_scroll);
  }
  ImGui::SameLine();
  vertical_separator();
  wrap_before(preview_button_width("Previous match"));
  if (preview_button("Previous match", state.current_match && *state.current_match > 0)) step_to_previous_match(state);
  wrap_before(preview_button_width("Next match"));
  // With 3 matches and the current one at index 2, 2 + 1 < 3 fails and the button is disabled.
  if (preview_button("Next match", state.current_match && *state.current_match + 1 < locals.match_count)) {
    step_to_next_match(state);
  }
  const std::string counter = match_counter_text(state);
  if (!counter.empty()) {
    wrap_before(ImGui::CalcTextSize(counter.c_str()).x);
    ImGui::AlignTextToFramePadding();
    label(counter);
  }
  if (locals.load_running) {
    // The space reserved before wrapping covers the spinner, which is one frame height wide, plus
    // the spacing and the Stop button.
    wrap_before(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x + preview_button_width("Stop"));
    preview_spinner();
    ImGui::SameLine();
    if (ImGui::Button("Stop")) stop_text_preview(state);
  }
}

// Page Up / Page Down without Ctrl, Ctrl+Home / Ctrl+End, while nothing else takes the keys.
void read_paging_keys(const PreviewState& state, FrameLocals& locals) {
  // Paging keys belong to the rows only: they are ignored while the find field is active, while no
  // document exists, while any widget wants text input, and while any popup is open.
  if (locals.find_has_focus || !state.document) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
  // Repeat is on, so holding a key keeps paging.
  const auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); };
  if (!io.KeyCtrl && pressed(ImGuiKey_PageUp)) {
    locals.scroll_request = page_up_offset(state.scroll_offset, state.viewport_height, state.max_scroll);
  }
  if (!io.KeyCtrl && pressed(ImGuiKey_PageDown)) {
    locals.scroll_request = page_down_offset(state.scroll_offset, state.viewport_height, state.max_scroll);
  }
  // When several keys are pressed in the same frame, the last assignment wins: Ctrl+End overrides
  // Ctrl+Home. Ctrl+C only sets a flag, and the copy itself runs after the rows area.
  if (io.KeyCtrl && pressed(ImGuiKey_Home)) locals.scroll_request = 0.0f;
  if (io.KeyCtrl && pressed(ImGuiKey_C)) locals.copy_selection_requested = true;
  if (io.KeyCtrl && pressed(ImGuiKey_End)) locals.scroll_request = state.max_scroll;
  hide_nav_ring_while_paging();
}

void show_preview_placeholder(bool loading) {
  label(loading ? "Reading file..." : "No text preview loaded.");
}

ImU32 colour_u32(std::uint32_t rgb) { return ImGui::GetColorU32(opaque_colour(rgb)); }

// ---- a row of the text view ----

// Where a row is drawn this frame.
struct RowFrame {
  ImDrawList* draw = nullptr;
  ImVec2 pos;
  float height = 0;
  float text_y = 0;
  float text_left = 0;  // the line's first cell, after any zero-width prefix
  float cell = 0;
  float clip_left = 0, clip_right = 0;
};

RowFrame row_frame(float h, float cell) {
  RowFrame row;
  row.draw = ImGui::GetWindowDrawList();
  row.pos = ImGui::GetCursorScreenPos();
  row.height = h;
  // Centres the text in the row and floors the result to a whole point; with h 22 and a 14-point
  // text size the text starts 4 points down.
  row.text_y = row.pos.y + std::floor((h - PREVIEW_TEXT_SIZE) * 0.5f);
  row.text_left = row.pos.x + LINE_NUMBER_BOX_WIDTH + ImGui::GetStyle().ItemSpacing.x;
  row.cell = cell;
  // The draw list's current clip rectangle bounds the drawing, so clusters outside it can be
  // skipped.
  row.clip_left = row.draw->GetClipRectMin().x;
  row.clip_right = row.draw->GetClipRectMax().x;
  return row;
}

void draw_line_number(const RowFrame& row, std::uint64_t line_number) {
  ImFont* font = preview_text_font();
  const std::string number = std::to_string(line_number);
  const float number_width = font->CalcTextSizeA(PREVIEW_TEXT_SIZE, FLT_MAX, 0, number.c_str()).x;
  // The number is centred in the 68-point box: a number 20 points wide starts floor(24) points in
  // from the row's left.
  row.draw->AddText(font, PREVIEW_TEXT_SIZE,
                    ImVec2(std::floor(row.pos.x + (LINE_NUMBER_BOX_WIDTH - number_width) * 0.5f), row.text_y),
                    ImGui::GetColorU32(dim_text_colour()), number.c_str());
}

ImU32 match_fill(PieceFormat format) {
  return colour_u32(format == PieceFormat::Current ? CURRENT_FILL : PREVIEW_MATCH_FILL);
}
ImU32 match_ink(PieceFormat format) {
  return colour_u32(format == PieceFormat::Current ? PREVIEW_CURRENT_MATCH_TEXT : PREVIEW_MATCH_TEXT);
}

void fill_span(const RowFrame& row, float left, float right, ImU32 colour) {
  // Reaches from 1 point above the text to 2 points below it. This is lower than the full-height
  // selection band, so the selection still shows around a match.
  row.draw->AddRectFilled(ImVec2(left, row.text_y - 1), ImVec2(right, row.text_y + PREVIEW_TEXT_SIZE + 2), colour);
}

// The prefix a zero-width match shows before the line, filled as its match; the text then
// starts after it.
void draw_zero_width_prefix(RowFrame& row, PieceFormat format) {
  // Takes one cell per element of ZERO_WIDTH_PREFIX. Moving text_left afterwards shifts the line's
  // own layout to the right of the prefix.
  const float width = static_cast<float>(ZERO_WIDTH_PREFIX.size()) * row.cell;
  fill_span(row, row.text_left, row.text_left + width, match_fill(format));
  row.draw->AddText(preview_text_font(), PREVIEW_TEXT_SIZE, ImVec2(row.text_left, row.text_y), match_ink(format),
                    ZERO_WIDTH_PREFIX.data(), ZERO_WIDTH_PREFIX.data() + ZERO_WIDTH_PREFIX.size());
  row.text_left += width;
}

// The row's selection: under the pointer's characters wherever the line's order put them, and
// one cell for the line break when the selection goes on past it. Drawn under the match fills,
// which are lower than the row: the match stays visible inside a selection.
void draw_selection(const RowFrame& row, const LaidOutLine& line, const LineSelectionPart& selected) {
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
  const auto band = [&](float left, float right) {
    if (right > left) row.draw->AddRectFilled(ImVec2(left, row.pos.y), ImVec2(right, row.pos.y + row.height), colour);
  };
  for (const auto& [left, right] : spans_in_line(line, selected.begin, selected.end, row.clip_left, row.clip_right)) {
    band(left, right);
  }
  // The extra cell for the line break is drawn only when the selection runs past the line's end
  // and the layout reports a right edge for the line.
  if (selected.through_line_end && line.right) band(*line.right, *line.right + row.cell);
}

// Each cluster in view under the fill of every match piece it holds bytes of (pieces stand in
// order), touching fills of one piece drawn as one.
void draw_match_fills(const RowFrame& row, const LaidOutLine& line, const LineLayout& layout) {
  // Joins the fills of adjacent clusters: a cluster of the same piece whose left edge lies within
  // 0.01 points of open_right extends the open fill instead. Clusters at 10–18 and 18–26 of piece
  // 2 become one rectangle from 10 to 26.
  std::optional<std::size_t> open;  // the piece of the fill not yet drawn
  float open_left = 0, open_right = 0;
  const auto flush = [&] {
    if (open) fill_span(row, open_left, open_right, match_fill(layout.pieces[*open].format));
    open.reset();
  };
  for (const LineChunk& chunk : line.chunks) {
    // The clip bounds are shifted into chunk-local x, so only clusters that are in view are
    // visited.
    for (const LaidOutCluster& c : clusters_between(*chunk.laid, row.clip_left - chunk.left, row.clip_right - chunk.left)) {
      const std::size_t begin = chunk.begin + c.begin, end = chunk.begin + c.end;
      const float left = chunk.left + c.left, right = chunk.left + c.right;
      // Pieces are in byte order, so this finds the first piece that ends after the cluster
      // begins. The loop then takes every piece that starts before the cluster ends.
      auto p = std::partition_point(layout.pieces.begin(), layout.pieces.end(),
                                    [&](const LinePiece& piece) { return piece.end <= begin; });
      for (; p != layout.pieces.end() && p->begin < end; ++p) {
        if (p->format == PieceFormat::Base) continue;
        const auto index = static_cast<std::size_t>(p - layout.pieces.begin());
        if (open && *open == index && std::fabs(open_right - left) < 0.01f) {
          open_right = right;
          continue;
        }
        flush();
        open = index;
        open_left = left;
        open_right = right;
      }
    }
  }
  flush();
}

void draw_line_glyphs(const RowFrame& row, const LaidOutLine& line, const LineLayout& layout) {
  const ImU32 base = ImGui::GetColorU32(text_colour());
  const TextStyle style = preview_grid_style(row.cell);
  std::vector<InkRange> inks;
  for (const LineChunk& chunk : line.chunks) {
    inks.clear();
    for (const LinePiece& p : layout.pieces) {
      if (p.format == PieceFormat::Base || p.end <= chunk.begin || p.begin >= chunk.end) continue;
      // Converts ranges to chunk-relative bytes and clamps a piece that starts before the chunk to
      // 0: a piece at 5–12 in a chunk starting at 8 becomes 0–4.
      inks.push_back(InkRange{p.begin > chunk.begin ? p.begin - chunk.begin : 0, p.end - chunk.begin, match_ink(p.format)});
    }
    draw_laid_out(row.draw, *chunk.laid, style, ImVec2(chunk.left, row.text_y), base, inks, row.clip_left,
                  row.clip_right);
  }
}

// One row: the line number centred in its box, then the line laid out on the grid (its bidi
// order read from the whole line; each cluster in the cells it needs): the selection, the match
// fills over it, the text on top.
void draw_preview_line(float h, const PreviewLine& line, std::optional<std::size_t> current_span,
                       std::optional<LineSelectionPart> selected, float cell) {
  RowFrame row = row_frame(h, cell);
  draw_line_number(row, line.line_number);
  const LineLayout layout = preview_line_layout(line, current_span);
  // The prefix has to be drawn before the line is laid out, because drawing it moves
  // row.text_left, where the layout starts.
  if (layout.zero_width_prefix) draw_zero_width_prefix(row, *layout.zero_width_prefix);
  const LaidOutLine laid = lay_out_preview_line(line.text, cell, row.text_left, row.clip_left, row.clip_right);
  if (selected) draw_selection(row, laid, *selected);
  draw_match_fills(row, laid, layout);
  draw_line_glyphs(row, laid, layout);
}

void show_preview_lines(int first, int end, const PreviewState& state, std::optional<PreviewMatch> current, float h,
                        float content_width, float cell) {
  const PreviewDocument& document = *state.document;
  for (int i = first; i < end; ++i) {
    // Row i maps to document line n, and in matching-lines mode this goes through the document's
    // list of matching lines.
    const std::uint64_t n = line_of_row(document, state.matching_lines_only, static_cast<std::size_t>(i));
    const PreviewLine& line = document.lines[n];
    std::optional<std::size_t> span;
    if (current && current->line == n) span = current->span;
    std::optional<LineSelectionPart> selected;
    if (state.selection) selected = selection_part_of_line(*state.selection, n, line.text.size());
    draw_preview_line(h, line, span, selected, cell);
    // Moves the cursor down by exactly one row, so the next row_frame reads the next row's
    // position and the child's content advances as the clipper expects.
    ImGui::Dummy(ImVec2(content_width, h));
  }
}

// The rows area with its scroll state: offsets asked for in this frame, values read back.
void show_rows_area(PreviewState& state, FrameServices& frame, const FrameLocals& locals, float height) {
  const float width = ImGui::GetContentRegionAvail().x;
  if (!state.document) {
    ImGui::BeginChild("##preview-rows", ImVec2(width, height), false);
    show_preview_placeholder(locals.load_running);
    ImGui::EndChild();
    return;
  }
  const PreviewDocument& document = *state.document;
  const std::size_t rows = state.matching_lines_only ? document.matching_lines.size() : document.lines.size();
  const float h = row_height();
  const float glyph = preview_cell_width();
  const float wanted = glyph * static_cast<float>(document.max_columns) + 80.0f;
  // The content is at least as wide as the longest line plus 80 points (100 columns of 8 points
  // gives 880), and otherwise fills the available width minus 18. A NaN width falls back to the
  // wanted width.
  const float content_width = std::isnan(width - 18.0f) ? wanted : std::max(width - 18.0f, wanted);

  // Both one-shot flags are cleared here, whether or not they lead to a scroll this frame.
  const bool to_match = std::exchange(state.scroll_to_match, false);
  const bool to_top = std::exchange(state.scroll_to_top, false);
  const std::optional<PreviewMatch> current = current_match_location(state);
  // Priority order: an explicit scroll request first, then centring the current match, then the
  // top.
  std::optional<float> offset_y = locals.scroll_request;
  if (!offset_y && to_match && current) {
    offset_y = match_centre_offset(document, state.matching_lines_only, current->line, h, height);
  }
  if (!offset_y && to_top) offset_y = 0.0f;

  // Never less than one row high, so an empty list still has room for its label.
  const float content_height = static_cast<float>(std::max<std::size_t>(rows, 1)) * h;
  ImGui::SetNextWindowContentSize(ImVec2(content_width, content_height));
  // A negative value leaves that axis unchanged. Only scroll-to-top also resets the horizontal
  // scroll to 0.
  if (offset_y || to_top) ImGui::SetNextWindowScroll(ImVec2(to_top ? 0.0f : -1.0f, offset_y ? *offset_y : -1.0f));
  ImGuiStyle& style = ImGui::GetStyle();
  // Zero vertical spacing keeps rows exactly h apart, which is the step the clipper assumes when
  // it picks visible rows.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 0.0f));
  ImGui::BeginChild("##preview-rows", ImVec2(width, height), false, ImGuiWindowFlags_HorizontalScrollbar);
  RowsGeometry geometry;
  geometry.inner = ImGui::GetCurrentWindow()->InnerRect;
  geometry.first_row_y = ImGui::GetCursorScreenPos().y;
  geometry.text_left = ImGui::GetCursorScreenPos().x + LINE_NUMBER_BOX_WIDTH + style.ItemSpacing.x;
  geometry.row_height = h;
  geometry.cell = glyph;
  geometry.rows = rows;
  if (rows == 0) {
    ImGui::AlignTextToFramePadding();
    label(state.matching_lines_only ? "No matching lines." : "Empty file.");
  } else {
    ImGuiListClipper clipper;
    // With the fixed height h, the clipper asks only for the visible rows, so the frame cost does
    // not grow with the document's length.
    clipper.Begin(static_cast<int>(rows), h);
    while (clipper.Step()) {
      show_preview_lines(clipper.DisplayStart, clipper.DisplayEnd, state, current, h, content_width, glyph);
    }
  }
  handle_rows_pointer(state, frame, geometry);
  show_line_menu(state);
  // These are read before EndChild because they query the rows child as the current window.
  const float scroll = ImGui::GetScrollY();
  const float scroll_max = std::max(ImGui::GetScrollMaxY(), 0.0f);
  const float inner = ImGui::GetCurrentWindow()->InnerRect.GetHeight();
  ImGui::EndChild();
  ImGui::PopStyleVar();

  const float old_offset = state.scroll_offset, old_max = state.max_scroll, old_view = state.viewport_height;
  state.scroll_offset = std::clamp(scroll, 0.0f, scroll_max);
  state.viewport_height = std::max(inner, 1.0f);
  // The maximum scroll comes from this code's own content height and viewport height, not from
  // ImGui: for example, 1000 points of content in a 300-point viewport gives 700.
  state.max_scroll = std::max(content_height - state.viewport_height, 0.0f);
  // NaN compares unequal, so a value that was not a number counts as changed.
  if (!(old_offset == state.scroll_offset) || !(old_max == state.max_scroll) ||
      !(old_view == state.viewport_height)) {
    // Repainting on any change lets the next frame's Page buttons and keys use the values just
    // read, not values one frame old.
    frame.request_repaint();
  }
}

void show_preview_copy_row(PreviewState& state, bool& close_requested) {
  const char* copy_label = state.matching_lines_only ? "Copy matching lines" : "Copy document";
  if (preview_button(copy_label, state.document.has_value())) {
    if (!copy_to_clipboard(shown_lines_text(*state.document, state.matching_lines_only))) {
      state.message = PREVIEW_CLIPBOARD_FAILED;
    }
  }
  ImGui::SameLine();
  const std::optional<PreviewMatch> current = current_match_location(state);
  if (preview_button("Copy match", current.has_value())) {
    if (!copy_to_clipboard(match_text(*state.document, *current))) state.message = PREVIEW_CLIPBOARD_FAILED;
  }
  ImGui::SameLine();
  close_requested = show_preview_close_button();
}

void apply_find_requests(PreviewState& state, FrameServices& frame, const FrameLocals& locals) {
  // When both are requested in the same frame the restore wins: find_edit is reset from the
  // search's options, and then the find starts.
  if (locals.restore_find_requested) {
    state.find_edit = preview_find_from_search(state.search_content);
    start_text_preview(state, frame, false);
  } else if (locals.find_requested) {
    start_text_preview(state, frame, false);
  }
}

void show_text_view(PreviewState& state, FrameServices& frame, bool& close_requested) {
  FrameLocals locals;
  {
    const PreviewFieldOutline outline;
    show_preview_find_bar(state, locals);
    show_preview_options(state.find_edit);
  }
  apply_find_requests(state, frame, locals);
  ImGui::Separator();

  // Read after the find requests have been applied, so it sees state.load_job as those requests
  // left it.
  locals.load_running = state.load_job.has_value();
  locals.match_count = state.document ? state.document->match_list.size() : 0;
  show_preview_nav_row(state, locals);
  read_paging_keys(state, locals);
  if (!state.message.empty()) {
    ImGui::PushTextWrapPos(0.0f);
    coloured_label(state.message, dim_text_colour());
    ImGui::PopTextWrapPos();
  }
  ImGui::Separator();

  // The rows take what is left above the reserved status and copy rows, but never less than 50
  // points.
  const float height = std::max(ImGui::GetContentRegionAvail().y - ROWS_AREA_RESERVE, 50.0f);
  show_rows_area(state, frame, locals, height);
  // Runs after the rows area, so the copy uses the selection as this frame's pointer handling left
  // it. An empty selection copies nothing.
  if (locals.copy_selection_requested && state.document && state.selection && !state.selection->empty() &&
      !copy_to_clipboard(selected_text(*state.document, state.matching_lines_only, *state.selection))) {
    state.message = PREVIEW_CLIPBOARD_FAILED;
  }
  ImGui::Separator();
  if (state.document) coloured_label(preview_status_line(*state.document, state.matching_lines_only), dim_text_colour());
  show_preview_copy_row(state, close_requested);
}

// Ends an edit in a field of the window being drawn (another window's field keeps its edit).
void end_edit_in_this_window() {
  // Clears the active edit only when it belongs to a window under this window's root; an edit in
  // any other window keeps going.
  const ImGuiContext& g = *GImGui;
  if (g.ActiveId != 0 && g.ActiveIdWindow != nullptr &&
      g.ActiveIdWindow->RootWindow == ImGui::GetCurrentWindow()->RootWindow) {
    ImGui::ClearActiveID();
  }
}

}  // namespace

// ---- the window ----

void show_preview_window(PreviewState& state, FrameServices& frame, bool& close_requested) {
  close_requested = false;
  // A new preview starts with the keys on its rows: a field the preview before was editing (its
  // find field, the HEX view's go-to edit) would keep them, and write its old text into this one;
  // a menu left open on its rows would act on lines this one lacks and hold the paging keys.
  if (!std::exchange(state.drawn, true)) {
    end_edit_in_this_window();
    ImGui::ClosePopupsOverWindow(ImGui::GetCurrentWindow(), false);
  }
  const std::string name = last_component(state.path);
  ImGui::PushFont(heading_font());
  ellipsis_label(name, text_colour());
  ImGui::PopFont();
  const std::string shown_path = lossy_utf8(state.path);
  if (ellipsis_label(shown_path, dim_text_colour())) {
    ImGui::BeginTooltip();
    path_tooltip(shown_path, ImGui::GetFontSize() * 40.0f);
    ImGui::EndTooltip();
  }
  show_preview_mode_switch(state, frame);
  ImGui::Separator();
  if (state.hex_selected) {
    close_requested = show_hex_view(state, frame);
    return;
  }
  show_text_view(state, frame, close_requested);
}

void host_preview_window(std::optional<PreviewState>& preview, FrameServices& frame) {
  if (!preview) return;
  // Polls before drawing, so this frame's widgets already show whatever the load has delivered.
  poll_text_preview(*preview, frame);
  bool close_requested = false;
  bool close_pressed = false;
  host_child_window(frame, preview_window_spec(), close_requested,
                    [&] { show_preview_window(*preview, frame, close_pressed); });
  // A close from the child window itself and a close from the view's close button end the same
  // way: the state is dropped first, then the slot is emptied.
  if (close_requested || close_pressed) {
    drop_preview_state(*preview);
    preview.reset();
  }
}

}  // namespace quarvex
