// The pointer over the text view's rows: press-drag selection, a word or a line by double and
// triple click, the view following a drag past its edges, and the row menu that copies the
// right-clicked line or the selection.
#pragma once
#include <cstddef>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/preview/text_view_state.h"

namespace quarvex {

class FrameServices;

// Where the rows are on screen this frame, for the pointer.
struct RowsGeometry {
  ImRect inner;          // the visible rows area, scrollbars left out
  float first_row_y = 0;  // the screen y of the first shown row
  float text_left = 0;    // the screen x of a line's first cell
  float row_height = 0;
  float cell = 0;
  std::size_t rows = 0;
};

// Press-drag selects from the character under the press to the one under the pointer, scrolling
// while the pointer is past an edge; a double-click takes a word, a triple-click the line; a
// right click opens the row's menu.
void handle_rows_pointer(PreviewState& state, FrameServices& frame, const RowsGeometry& g);
// The row menu: each entry copies what it names, the right-clicked line or the selection,
// wherever the selection lies.
void show_line_menu(PreviewState& state);

}  // namespace quarvex
