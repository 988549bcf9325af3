// The text view's rows as they stand on the monospace grid: their font, the grid's cell and the
// layout style of a line on it, the cells a zero-width match's prefix takes, which line a row
// shows, and the message a failed copy leaves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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
// A line on the grid as laid out for one frame: one layout, or for a long line the pieces of
// long_line_pieces from its left end up to the view's right edge, those reaching into the view
// kept; bytes of a piece's layout count from its `begin`.
struct LineChunk {
  std::size_t begin = 0, end = 0;
  float left = 0;  // on screen
  const LaidOutText* laid = nullptr;
};
struct LaidOutLine {
  std::vector<LineChunk> chunks;  // left to right
  std::optional<float> right;     // the line's right end, when the pieces laid out reach it
};
// Lines longer than this are laid out a piece at a time.
inline constexpr std::size_t PREVIEW_LONG_LINE_BYTES = 4096;
LaidOutLine lay_out_preview_line(std::string_view text, float cell, float left, float view_left, float view_right);
// The screen spans of the line's bytes [begin, end) within [view_left, view_right).
std::vector<std::pair<float, float>> spans_in_line(const LaidOutLine& line, std::size_t begin, std::size_t end,
                                                   float view_left, float view_right);
// The byte of the line nearest to screen x (the line laid out around x).
std::size_t byte_at_line_x(const LaidOutLine& line, std::size_t text_size, float x);

// The document's line shown in `row` of the full document or of the matching lines only.
std::uint64_t line_of_row(const PreviewDocument& document, bool matching_lines_only, std::size_t row);

}  // namespace quarvex
