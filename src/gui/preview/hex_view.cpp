/*
 * Draws the HEX view every frame with Dear ImGui and routes its input into the HexViewState
 * functions. show_hex_view first polls the block and find workers. It then lays out the find bar,
 * the go-to and paging row, the match navigation and any message, and reserves a region for the
 * rows. Inside that region it handles keys, wheel and pointer first. Only then does it ask for the
 * block the new top row needs and paint, so each frame shows the updated position. Grid maps 85
 * character cells onto the region and shrinks the monospace font when the region is narrower than
 * 85 M widths.
 */
#include "gui/preview/hex_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "gui/app.h"
#include "gui/form/hex_pattern_edit.h"
#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/preview/view_widgets.h"

namespace quarvex {

namespace {

// Every row, header included, is this tall. The same 21 points appear as literals in
// hex_view_state.cpp's row and scrollbar arithmetic, so the two must change together.
constexpr float ROW_HEIGHT = 21.0f;
constexpr float SCROLLBAR_WIDTH = 12.0f;
constexpr float THUMB_WIDTH = 8.0f;
constexpr float HEX_FONT_SIZE = 12.0f;
// Layout in character cells: the offset text spans cells 0 to 15. The sixteen hex pairs start at
// cell 18, three cells apiece, so the last pair sits at 63 and 64. ASCII runs from cell 68 to 83,
// leaving one spare cell within the 85.
constexpr int COLUMNS = 85;
constexpr int HEX_COLUMN = 18;
constexpr int ASCII_COLUMN = 68;
// One notch of a mouse wheel, in points of scroll delta.
constexpr float WHEEL_NOTCH_POINTS = 50.0f;
constexpr const char* HINT_TEXT = "00-FF / ?? or ** = any byte";

ImU32 colour(std::uint32_t rgb) { return u32(opaque_colour(rgb)); }

ImU32 background_colour() { return u32(central_fill()); }
ImU32 track_colour() { return u32(form_card_fill()); }
ImU32 dim_colour() { return u32(dim_text_colour()); }
ImU32 byte_colour() { return u32(text_colour()); }
// The current match and the selected row's band are the accent colour (the band at 20 %).
ImU32 selected_band_colour() {
  ImVec4 band = accent_colour();
  band.w = 51.0f / 255.0f;
  return u32(band);
}

// A label whose text sits in the middle of a control `height` points high beside it.
void row_label(const char* text, float height) {
  // The cursor drops by half the height difference to centre the text, then returns to the line's
  // top after SameLine so the next control starts level. For example, a 30-point control beside a
  // 16-point text line moves the text down 7 points.
  const float line_top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(line_top + std::max((height - ImGui::GetTextLineHeight()) / 2, 0.0f));
  ImGui::TextUnformatted(text);
  ImGui::SameLine();
  ImGui::SetCursorPosY(line_top);
}

// A row that wraps: the next item goes on the same line when `width` still fits there.
class WrapRow {
 public:
  // Answers whether the item stays on the line.
  bool next(float width) {
    // The first item always starts a fresh line, so callers spend one next(0) before their first
    // item.
    if (first_) {
      first_ = false;
      return false;
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // GetItemRectMax is the previous item's right edge. The new item stays on the line only if
    // that edge, plus spacing, plus its width, still fits inside the window's content region.
    const float right = ImGui::GetItemRectMax().x + spacing + width;
    if (right > ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) return false;
    ImGui::SameLine();
    return true;
  }

 private:
  bool first_ = true;
};

bool text_edit_focused() {
  const ImGuiID active = ImGui::GetActiveID();
  // A text widget is being edited when the active widget has an input text state. Keys then belong
  // to that field, not to paging.
  return active != 0 && ImGui::GetInputTextState(active) != nullptr;
}

bool enter_pressed() {
  // Callers pair this with IsItemDeactivated, so only Enter commits a field; losing focus by
  // clicking away does not.
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

// ---- bars ------------------------------------------------------------------------------------

bool show_hex_find_bar(HexViewState& state, FrameServices& frame) {
  bool find = false;
  row_label("Find HEX", 30);
  // The pattern edit gets all the width except 150 points kept for the two buttons, and never less
  // than 80 points.
  const float width = std::max(ImGui::GetContentRegionAvail().x - 150.0f, 80.0f);
  hex_pattern_edit(state.find_text, width, frame);
  if (ImGui::IsItemDeactivated() && enter_pressed()) find = true;
  ImGui::SameLine();
  if (ImGui::Button("Find", ImVec2(0, 30))) find = true;
  ImGui::SameLine();
  // Restores the pattern of the search that opened the view and runs it again.
  if (ImGui::Button("Original search", ImVec2(0, 30))) {
    state.find_text = state.search_pattern;
    find = true;
  }
  return find;
}

void show_hex_goto_row(HexViewState& state) {
  constexpr float HEIGHT = 24;
  WrapRow row;
  // Uses up the first-item case so the label always begins a new line.
  row.next(0);
  const float line_top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(line_top + std::max((HEIGHT - ImGui::GetTextLineHeight()) / 2, 0.0f));
  ImGui::TextUnformatted("Go to offset (HEX)");
  // The cursor is raised back to the line's top only when the field stays beside the label. This
  // undoes the label's centring offset so the field's frame lines up with it.
  if (row.next(140)) ImGui::SetCursorPosY(line_top);
  // Vertical frame padding is chosen so the field's frame is HEIGHT tall, matching the buttons on
  // the row.
  const float pad_y = std::max((HEIGHT - ImGui::GetFontSize()) / 2.0f, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
  ImGui::SetNextItemWidth(140);
  ImGui::InputTextWithHint("##hex-goto", "00000000", &state.goto_text);
  ImGui::PopStyleVar();
  bool go = ImGui::IsItemDeactivated() && enter_pressed();
  row.next(preview_button_width("Go"));
  if (ImGui::Button("Go", ImVec2(0, HEIGHT))) go = true;
  if (go) hex_go_to(state);
  row.next(1);
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  row.next(preview_button_width("Page Up"));
  if (preview_button("Page Up", state.top_row > 0, HEIGHT)) hex_page_up(state);
  row.next(preview_button_width("Page Down"));
  // Page Down stays disabled until the file size is known and the top row still has room to move
  // down.
  if (preview_button("Page Down", state.identity.has_value() && state.top_row < hex_max_top_row(state),
                     HEIGHT)) {
    hex_page_down(state);
  }
}

void show_hex_match_nav(HexViewState& state) {
  // Without a find result the total is 0, so Next match stays disabled.
  const std::size_t total = state.find_result ? state.find_result->offsets.size() : 0;
  WrapRow row;
  row.next(0);
  if (preview_button("Previous match", state.current_match && *state.current_match > 0)) {
    state.current_match = *state.current_match - 1;
    // Stepping clears any selected row, so the copy buttons and the highlight follow the match
    // again.
    state.selected_offset.reset();
    scroll_hex_to_match(state, *state.current_match);
  }
  row.next(preview_button_width("Next match"));
  if (preview_button("Next match", state.current_match && *state.current_match + 1 < total)) {
    state.current_match = *state.current_match + 1;
    state.selected_offset.reset();
    scroll_hex_to_match(state, *state.current_match);
  }
  if (state.current_match) {
    // Produces text such as "3 of 1000+"; the plus appears when the search stopped at its match
    // cap.
    const std::string counter = std::to_string(*state.current_match + 1) + " of " + std::to_string(total) +
                                (state.find_result && state.find_result->truncated ? "+" : "");
    row.next(ImGui::CalcTextSize(counter.c_str()).x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(counter.c_str());
  }
  if (state.find_job) {
    row.next(ImGui::GetFrameHeight());
    preview_spinner();
    row.next(ImGui::CalcTextSize("Finding bytes...").x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Finding bytes...");
    row.next(preview_button_width("Stop"));
    if (ImGui::Button("Stop")) {
      // Dropping the job ends polling for it. The stopped message replaces whatever the search
      // would have shown.
      state.find_job.reset();
      state.message = HEX_FIND_STOPPED_MESSAGE;
    }
  }
}

bool show_hex_copy_row(HexViewState& state) {
  // Computed once per frame. Both copy buttons are disabled when no selected row or current match
  // lies inside the loaded block.
  const std::optional<std::vector<std::uint8_t>> source = hex_copy_source(state);
  // Because of the &&, the clipboard is written only when the button is pressed. A failed copy
  // shows HEX_CLIPBOARD_MESSAGE.
  if (preview_button("Copy HEX", source.has_value()) && !copy_to_clipboard(hex_pairs_text(*source))) {
    state.message = HEX_CLIPBOARD_MESSAGE;
  }
  ImGui::SameLine();
  if (preview_button("Copy ASCII", source.has_value()) && !copy_to_clipboard(hex_ascii_text(*source))) {
    state.message = HEX_CLIPBOARD_MESSAGE;
  }
  ImGui::SameLine();
  return show_preview_close_button();
}

// ---- rows area -------------------------------------------------------------------------------

struct Grid {
  ImVec2 min, max;  // the region
  float cell = 0;
  float font_size = HEX_FONT_SIZE;
  ImFont* font = nullptr;

  // Columns start 4 points in from the left edge, floored to whole pixels. For example, min.x 100
  // with cell 7 puts column 18 at 230.
  float column_x(int column) const { return std::floor(min.x + 4 + static_cast<float>(column) * cell); }
  // The top of a font_size line centred on `centre`, rounded to the nearest pixel.
  float text_y(float centre) const { return std::floor(centre - font_size / 2 + 0.5f); }
  // Adding 1 to k skips the header band, where k counts from the top visible row.
  float row_top(std::uint64_t k) const { return min.y + ROW_HEIGHT * (static_cast<float>(k) + 1); }
};

Grid grid_for(ImVec2 min, ImVec2 max, const MonoFontLookup& lookup) {
  const auto mono_font = [&](float size) { return lookup ? lookup(size) : baked_mono_font(size); };
  Grid grid;
  grid.min = min;
  grid.max = max;
  ImFont* base = mono_font(HEX_FONT_SIZE);
  // Falls back to the current ImGui font so the measurement below always has a font.
  if (base == nullptr) base = ImGui::GetFont();
  const float m_width = base->CalcTextSizeA(HEX_FONT_SIZE, FLT_MAX, 0, "M").x;
  const float text_width = (max.x - min.x) - SCROLLBAR_WIDTH;
  // The cell is the width of M at 12 points, unless 85 cells do not fit in the text width minus 8
  // points; then the cell shrinks. For example, M 7.2 wide and text width 508 give a cell of
  // 500/85 ≈ 5.88.
  grid.cell = std::min(m_width, std::max(text_width - 8, 1.0f) / COLUMNS);
  // The font scales by the same ratio as the cell. In the example, 12 × 5.88 / 7.2 ≈ 9.8 points.
  grid.font_size = HEX_FONT_SIZE * grid.cell / std::max(m_width, 1.0f);
  grid.font = mono_font(grid.font_size);
  if (grid.font == nullptr) grid.font = base;
  return grid;
}

void draw_text(ImDrawList* draw, const Grid& grid, float x, float centre, ImU32 col, const char* begin,
               const char* end) {
  draw->AddText(grid.font, grid.font_size, ImVec2(x, grid.text_y(centre)), col, begin, end);
}

void handle_keys(HexViewState& state) {
  // Keys are ignored while a text field is being edited or any popup is open.
  if (text_edit_focused() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_PageUp)) && !io.KeyCtrl) hex_page_up(state);
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_PageDown)) && !io.KeyCtrl) hex_page_down(state);
  // Ctrl+Home and Ctrl+End jump to the first and last page. Page Up and Page Down act only without
  // Ctrl.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Home)) && io.KeyCtrl) state.top_row = 0;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_End)) && io.KeyCtrl) state.top_row = hex_max_top_row(state);
  hide_nav_ring_while_paging();
}

void handle_wheel(HexViewState& state, ImVec2 min, ImVec2 max) {
  const ImGuiIO& io = ImGui::GetIO();
  // AllowWhenBlockedByActiveItem lets the wheel scroll even while a field is still active.
  if (io.MouseWheel == 0.0f || !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) return;
  const ImVec2 p = io.MousePos;
  if (p.x < min.x || p.x > max.x || p.y < min.y || p.y > max.y) return;
  // Notches are turned into points, and hex_wheel_rows turns points into whole rows, carrying the
  // fraction left over to the next frame.
  const std::int64_t rows = hex_wheel_rows(state, io.MouseWheel * WHEEL_NOTCH_POINTS);
  if (rows != 0) hex_scroll_by(state, rows);
}

// The text area and the scrollbar sense the pointer; the region is reserved as one item.
void handle_pointer(HexViewState& state, const Grid& grid) {
  const ImGuiIO& io = ImGui::GetIO();
  const float text_width = std::max(grid.max.x - grid.min.x - SCROLLBAR_WIDTH, 1.0f);
  const HexScrollbar bar = hex_scrollbar_geometry(state, grid.min.y, grid.max.y);

  ImGui::SetCursorScreenPos(grid.min);
  // The text area and the scrollbar are separate invisible buttons, so pressing one never
  // activates the other. The text button spans the header band too.
  const bool text_clicked = ImGui::InvisibleButton("##hex-rows", ImVec2(text_width, grid.max.y - grid.min.y));
  ImGui::SetCursorScreenPos(ImVec2(grid.max.x - SCROLLBAR_WIDTH, bar.track_top));
  ImGui::InvisibleButton("##hex-scrollbar", ImVec2(SCROLLBAR_WIDTH, std::max(bar.track_height, 1.0f)));
  const bool bar_pressed = ImGui::IsItemActivated();
  const bool bar_dragged = ImGui::IsItemActive();

  if (bar_pressed) {
    const float y = io.MousePos.y;
    // Pressing on the thumb keeps the grab point where it was pressed. Pressing elsewhere on the
    // track grabs the thumb's middle, so the thumb jumps to sit under the pointer.
    state.scrollbar_drag = (y >= bar.thumb_top && y <= bar.thumb_top + bar.thumb_height) ? y - bar.thumb_top
                                                                                           : bar.thumb_height / 2;
  }
  if (bar_pressed || bar_dragged) {
    const float grab = state.scrollbar_drag.value_or(bar.thumb_height / 2);
    state.top_row = hex_top_row_for_pointer(state, bar, io.MousePos.y, grab);
  }
  // The grab offset lives only as long as one drag.
  if (!bar_dragged) state.scrollbar_drag.reset();

  if (text_clicked && state.identity) {
    // Uses the press position rather than the release position. A press on the header band selects
    // nothing.
    const float y = io.MouseClickedPos[0].y;
    if (y >= grid.min.y + ROW_HEIGHT) {
      // For example, with min.y 200, a press at y 250 gives k = floor((250 − 200 − 21) / 21) = 1,
      // the second visible row.
      const auto k = static_cast<std::uint64_t>(std::floor((y - grid.min.y - ROW_HEIGHT) / ROW_HEIGHT));
      const std::uint64_t row = state.top_row + k;
      // Only rows inside the file can be selected, and the stored offset is the row's first byte.
      if (row < hex_row_count(state)) state.selected_offset = row * HEX_ROW_BYTES;
    }
  }
  // Leaves the cursor below the region, so the separator and status line lay out under it.
  ImGui::SetCursorScreenPos(ImVec2(grid.min.x, grid.max.y));
}

void paint_rows(const HexViewState& state, const Grid& grid) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(grid.min, grid.max, true);
  const HexScrollbar bar = hex_scrollbar_geometry(state, grid.min.y, grid.max.y);
  draw->AddRectFilled(grid.min, grid.max, background_colour(), 3.0f);
  draw->AddRectFilled(ImVec2(grid.max.x - SCROLLBAR_WIDTH, bar.track_top), grid.max, track_colour(), 4.0f);
  const float thumb_x = grid.max.x - SCROLLBAR_WIDTH + 2;
  draw->AddRectFilled(ImVec2(thumb_x, bar.thumb_top), ImVec2(thumb_x + THUMB_WIDTH, bar.thumb_top + bar.thumb_height),
                      dim_colour(), 4.0f);

  // The header text is centred in the first 21-point band.
  const float header_centre = grid.min.y + 10.5f;
  draw_text(draw, grid, grid.column_x(0), header_centre, dim_colour(), "OFFSET", nullptr);
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    // Header labels run from 00 to 0F, the byte's position within the row.
    const char label[3] = {DIGITS[i >> 4], DIGITS[i & 15], 0};
    draw_text(draw, grid, grid.column_x(HEX_COLUMN + 3 * i), header_centre, dim_colour(), label, label + 2);
  }
  draw_text(draw, grid, grid.column_x(ASCII_COLUMN), header_centre, dim_colour(), "ASCII", nullptr);

  const std::uint64_t rows = hex_row_count(state);
  const std::uint64_t size = state.identity ? state.identity->size : 0;
  // Paints at most visible_rows rows and never past the file's last row.
  const std::uint64_t last = std::min(rows, state.top_row + std::min(state.visible_rows, rows));
  const float text_right = grid.max.x - SCROLLBAR_WIDTH;
  // Nothing is painted until a block has arrived.
  for (std::uint64_t r = state.top_row; r < last && state.block; ++r) {
    const std::uint64_t offset = r * HEX_ROW_BYTES;
    // The last row can be short. For example, a 40-byte file with 16-byte rows has a third row at
    // offset 32 holding 8 bytes.
    const std::uint64_t len = std::min<std::uint64_t>(size - offset, HEX_ROW_BYTES);
    const HexBlock& block = *state.block;
    // Rows outside the cached block stay blank while the reader fetches the block that covers
    // them.
    if (!hex_block_covers(block, offset, len)) continue;
    const float top = grid.row_top(r - state.top_row);
    const float centre = top + ROW_HEIGHT / 2;
    if (state.selected_offset == offset) {
      draw->AddRectFilled(ImVec2(grid.min.x, top), ImVec2(text_right, top + ROW_HEIGHT), selected_band_colour());
    }
    const std::string offset_text = hex_offset_text(offset);
    draw_text(draw, grid, grid.column_x(0), centre, dim_colour(), offset_text.c_str(), nullptr);
    // Indexes the block relative to its start offset; this is in range because hex_block_covers
    // was checked above.
    const std::uint8_t* bytes = block.data.data() + (offset - block.offset);
    for (std::uint64_t i = 0; i < len; ++i) {
      const std::uint8_t b = bytes[i];
      const HexByteMark mark = hex_byte_mark(state, offset + i);
      ImU32 text = byte_colour();
      const int hex_column = HEX_COLUMN + 3 * static_cast<int>(i);
      const int ascii_column = ASCII_COLUMN + static_cast<int>(i);
      // A matched byte gets a fill behind both its hex pair and its ASCII cell. The current match
      // uses the accent colour.
      if (mark != HexByteMark::None) {
        const ImU32 fill = mark == HexByteMark::CurrentMatch ? u32(accent_colour()) : colour(PREVIEW_MATCH_FILL);
        text = colour(mark == HexByteMark::CurrentMatch ? PREVIEW_CURRENT_MATCH_TEXT : PREVIEW_MATCH_TEXT);
        draw->AddRectFilled(ImVec2(grid.column_x(hex_column), top + 2),
                            ImVec2(grid.column_x(hex_column + 2), top + 19), fill, 1.0f);
        draw->AddRectFilled(ImVec2(grid.column_x(ascii_column), top + 2),
                            ImVec2(grid.column_x(ascii_column + 1), top + 19), fill, 1.0f);
      }
      const char pair[2] = {DIGITS[b >> 4], DIGITS[b & 15]};
      draw_text(draw, grid, grid.column_x(hex_column), centre, text, pair, pair + 2);
      // Only printable ASCII from 0x20 to 0x7E is drawn as itself; every other byte is shown as
      // '.'.
      const char ascii = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
      draw_text(draw, grid, grid.column_x(ascii_column), centre, text, &ascii, &ascii + 1);
    }
  }

  const std::uint64_t first = state.top_row * HEX_ROW_BYTES;
  // The loading text appears only while a read is pending and the top row's first byte is missing
  // from the cached block. Scrolling inside the block therefore shows no loading text.
  const bool first_cached = state.block && first >= state.block->offset &&
                            first - state.block->offset < state.block->data.size();
  if (state.block_receiver && !first_cached) {
    draw_text(draw, grid, grid.column_x(0), grid.min.y + 31.5f, dim_colour(), "Loading bytes...", nullptr);
  }
  draw->PopClipRect();
}

}  // namespace

bool show_hex_view(HexViewState& state, FrameServices& frame, const MonoFontLookup& mono_font) {
  // Recorded before polling, so a search that finishes during this poll can be detected.
  const bool finding = state.find_job.has_value();
  if (poll_hex_view(state)) frame.request_repaint_after(std::chrono::milliseconds(50));
  // A find result taken in this frame was placed with the rows of the last frame; the view's
  // first frame has not measured any yet.
  const bool find_ended = finding && !state.find_job.has_value();
  // Passed to the workers so they can wake the frame when their result is ready.
  const RepaintRequest repaint = frame.repaint_handle();

  bool find_pressed = false;
  {
    const PreviewFieldOutline outline;
    find_pressed = show_hex_find_bar(state, frame);
  }
  if (find_pressed) {
    // A new search clears the selected row so the copy row and highlight follow the new matches.
    state.selected_offset.reset();
    start_hex_find(state, repaint);
  }
  coloured_label(HINT_TEXT, dim_text_colour());
  {
    const PreviewFieldOutline outline;
    show_hex_goto_row(state);
  }
  show_hex_match_nav(state);
  if (!state.message.empty()) coloured_label(state.message, dim_text_colour());
  ImGui::Separator();

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The rows region takes the remaining space minus 55 points for the separator, status line and
  // copy row below, but is always at least 50 points high.
  const ImVec2 max(min.x + std::max(avail.x, SCROLLBAR_WIDTH + 1), min.y + std::max(avail.y - 55.0f, 50.0f));
  // visible_rows must be set before clamping, because the maximum top row depends on it.
  state.visible_rows = hex_visible_rows_for(max.y - min.y);
  limit_hex_top_row(state);
  // Centres on the match now that visible_rows reflects this frame's region.
  if (find_ended && state.current_match) scroll_hex_to_match(state, *state.current_match);

  handle_keys(state);
  handle_wheel(state, min, max);
  const Grid grid = grid_for(min, max, mono_font);
  handle_pointer(state, grid);
  // Runs after all input handling, so the block request uses this frame's top row.
  start_hex_block_reader(state, repaint);
  paint_rows(state, grid);

  ImGui::Separator();
  coloured_label(hex_status_text(state), dim_text_colour());
  return show_hex_copy_row(state);
}

}  // namespace quarvex
