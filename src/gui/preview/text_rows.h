// The text view's rows as they stand on the monospace grid: their font, the grid's cell and the
// layout style of a line on it, the cells a zero-width match's prefix takes, which line a row
// shows, and the message a failed copy leaves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gui/frame/text_layout.h"
#include "gui/preview/text_document.h"

struct ImFont;

namespace quarvex {

inline constexpr float PREVIEW_TEXT_SIZE = 13.0f;
inline constexpr const char* PREVIEW_CLIPBOARD_FAILED = "Clipboard unavailable.";

ImFont* preview_text_font();
// One cell of the grid: every character starts on a whole cell.
float preview_cell_width();
// A line laid out on the grid of `cell`: each cluster in the whole cells it needs.
TextStyle preview_grid_style(float cell);
// A zero-width match shows the prefix before the line's text, which moves the text right.
std::size_t zero_width_prefix_cells(const PreviewLine& line);
// The document's line shown in `row` of the full document or of the matching lines only.
std::uint64_t line_of_row(const PreviewDocument& document, bool matching_lines_only, std::size_t row);

}  // namespace quarvex
