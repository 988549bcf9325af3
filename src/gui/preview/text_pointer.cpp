/*
 * Handles the mouse over the text rows. One invisible button covers the visible rows area, so it
 * catches presses, drags and right clicks. A pointer position becomes a line and byte through
 * row_at, line_of_row and a layout of just the slice of line under the pointer. A press sets
 * state.selection; while its `dragging` flag holds, each frame moves the caret, until the left
 * button is released. A right release records state.menu_line and opens the popup that
 * show_line_menu draws. ImGui scopes popup IDs by the ID stack, so both functions must run under
 * the same one.
 */
#include "gui/preview/text_pointer.h"

#include <algorithm>
#include <cmath>

#include "gui/app.h"
#include "gui/frame/frame.h"
#include "gui/frame/text_layout.h"
#include "gui/preview/text_rows.h"
#include "gui/preview/text_selection.h"

namespace quarvex {

namespace {

constexpr const char* LINE_MENU_ID = "preview-line-menu";

std::size_t row_at(const RowsGeometry& g, float y) {
  // For example, with first_row_y 100, row_height 20 and y 145, the value is 2.25, which floors to
  // row 2. Values above the rows or NaN give row 0, and values past the end clamp to the last row.
  // Callers need rows > 0.
  const float row = std::floor((y - g.first_row_y) / g.row_height);
  if (!(row > 0)) return 0;
  return std::min(static_cast<std::size_t>(row), g.rows - 1);
}

// What a press takes from the line under the pointer: the character edge nearest to it (where a
// drag starts and ends) or the character it is over (whose word a double-click takes).
enum class PointerPlace { NearestEdge, Character };

// The place under the pointer: above the rows it is the first row's start, below them the last's end.
PreviewTextPosition position_at(const PreviewDocument& document, bool matching_lines_only, const RowsGeometry& g,
                                const ImVec2& mouse, PointerPlace place) {
  const std::uint64_t n = line_of_row(document, matching_lines_only, row_at(g, mouse.y));
  const PreviewLine& line = document.lines[n];
  if (mouse.y < g.first_row_y) return {n, 0};
  if (mouse.y >= g.first_row_y + static_cast<float>(g.rows) * g.row_height) return {n, line.text.size()};
  // The zero-width prefix is skipped here just as in drawing, so bytes line up with what is shown.
  const float left = g.text_left + static_cast<float>(zero_width_prefix_cells(line)) * g.cell;
  // Only a 2-pixel window around the pointer is laid out, so a long line lays out only the pieces
  // near it.
  const LaidOutLine laid = lay_out_preview_line(line.text, g.cell, left, mouse.x - 1, mouse.x + 1);
  if (place == PointerPlace::Character) return {n, cluster_start_at_line_x(laid, mouse.x)};
  return {n, byte_at_line_x(laid, line.text.size(), mouse.x)};
}

}  // namespace

void handle_rows_pointer(PreviewState& state, FrameServices& frame, const RowsGeometry& g) {
  const PreviewDocument& document = *state.document;
  ImGui::SetCursorScreenPos(g.inner.Min);
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  // Each size is at least 1, because ImGui's InvisibleButton rejects a zero size.
  ImGui::InvisibleButton("##preview-text-pointer", ImVec2(std::max(g.inner.GetWidth(), 1.0f), std::max(g.inner.GetHeight(), 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  ImGui::PopItemFlag();
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  // Everything below needs at least one row. The button above still keeps the area's cursor and
  // its hover.
  if (g.rows == 0) return;
  const ImVec2 mouse = ImGui::GetMousePos();
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    // ImGui's count keeps rising with fast clicks, so it cycles: 1 becomes 0 (drag), 2 becomes 1
    // (word), 3 becomes 2 (line), 4 becomes 0 again.
    const int clicks = (ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) - 1) % 3;
    const PreviewTextPosition at = position_at(document, state.matching_lines_only, g, mouse,
                                               clicks == 0 ? PointerPlace::NearestEdge : PointerPlace::Character);
    const std::string& text = document.lines[at.line].text;
    switch (clicks) {
      case 1: {
        const auto [first, last] = word_around(text, at.byte);
        state.selection = PreviewSelection{{at.line, first}, {at.line, last}, false};
        break;
      }
      case 2:
        state.selection = PreviewSelection{{at.line, 0}, {at.line, text.size()}, false};
        break;
      default:
        // A single press starts a drag with an empty selection, its anchor and caret at one edge.
        state.selection = PreviewSelection{at, at, true};
    }
    frame.request_repaint();
  }
  if (state.selection && state.selection->dragging) {
    // On release only the flag clears; the selection stays.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      state.selection->dragging = false;
    } else {
      state.selection->caret = position_at(document, state.matching_lines_only, g, mouse, PointerPlace::NearestEdge);
      // Past an edge the view follows the pointer, the farther the faster.
      float dy = 0, dx = 0;
      // For example, a pointer 30 px above the area scrolls up 30 px on each frame. The repaint
      // request keeps frames coming while the pointer rests there.
      if (mouse.y < g.inner.Min.y) dy = mouse.y - g.inner.Min.y;
      if (mouse.y > g.inner.Max.y) dy = mouse.y - g.inner.Max.y;
      if (mouse.x < g.inner.Min.x) dx = mouse.x - g.inner.Min.x;
      if (mouse.x > g.inner.Max.x) dx = mouse.x - g.inner.Max.x;
      if (dy != 0) ImGui::SetScrollY(ImGui::GetScrollY() + dy);
      if (dx != 0) ImGui::SetScrollX(ImGui::GetScrollX() + dx);
      frame.request_repaint();
    }
  }
  // Only rows below the last one are excluded, so a right click under the last row opens no menu.
  const bool over_rows = mouse.y < g.first_row_y + static_cast<float>(g.rows) * g.row_height;
  if (hovered && over_rows && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    state.menu_line = line_of_row(document, state.matching_lines_only, row_at(g, mouse.y));
    ImGui::OpenPopup(LINE_MENU_ID);
  }
}

void show_line_menu(PreviewState& state) {
  if (!ImGui::BeginPopup(LINE_MENU_ID)) return;
  const PreviewDocument& document = *state.document;
  // menu_line is checked against the current document before it is used.
  const bool valid = state.menu_line && *state.menu_line < document.lines.size();
  // MenuItem answers true only on the frame it is chosen. A failed copy leaves a message in the
  // state.
  if (ImGui::MenuItem("Copy line", nullptr, false, valid) && !copy_to_clipboard(document.lines[*state.menu_line].text)) {
    state.message = PREVIEW_CLIPBOARD_FAILED;
  }
  const bool selection = state.selection && !state.selection->empty();
  if (ImGui::MenuItem("Copy selection", "Ctrl+C", false, selection) &&
      !copy_to_clipboard(selected_text(document, state.matching_lines_only, *state.selection))) {
    state.message = PREVIEW_CLIPBOARD_FAILED;
  }
  ImGui::EndPopup();
}

}  // namespace quarvex
