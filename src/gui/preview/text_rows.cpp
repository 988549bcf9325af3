/*
 * Places preview lines on a monospace grid of cells. A cell is as wide as "M" in the preview font,
 * and each character's width in cells comes from preview_char_cells. Lines up to
 * PREVIEW_LONG_LINE_BYTES are laid out whole as one chunk. Longer lines are split into
 * direction-tagged pieces, and only pieces that reach the view are kept. The other helpers map
 * byte ranges to x spans, an x back to a byte, and a row to its document line.
 */
#include "gui/preview/text_rows.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>

#include "gui/frame/fonts.h"
#include "gui/preview/text_selection.h"
#include "gui/preview/text_view_rules.h"

namespace quarvex {

ImFont* preview_text_font() { return baked_mono_font(PREVIEW_TEXT_SIZE); }

float preview_cell_width() { return preview_text_font()->CalcTextSizeA(PREVIEW_TEXT_SIZE, FLT_MAX, 0, "M").x; }

TextStyle preview_grid_style(float cell) {
  TextStyle style = style_of(preview_text_font(), PREVIEW_TEXT_SIZE);
  style.cell = cell;
  style.cells_of = preview_char_cells;
  return style;
}

std::size_t zero_width_prefix_cells(const PreviewLine& line) {
  const bool zero_width = std::any_of(line.spans.begin(), line.spans.end(),
                                      [](const PreviewSpan& s) { return s.start >= s.end; });
  // One zero-width span is enough to shift the whole line by the prefix; position_at applies the
  // same shift.
  return zero_width ? ZERO_WIDTH_PREFIX.size() : 0;
}

LaidOutLine lay_out_preview_line(std::string_view text, float cell, float left, float view_left, float view_right) {
  LaidOutLine line;
  const TextStyle style = preview_grid_style(cell);
  if (text.size() <= PREVIEW_LONG_LINE_BYTES) {
    const LaidOutText& laid = lay_out_text(text, style);
    line.chunks.push_back(LineChunk{0, text.size(), left, &laid});
    line.right = left + laid.width;
    return line;
  }
  float x = left;
  for (const LinePieceBytes& piece : long_line_pieces(text)) {
    // Stopping early leaves line.right at the view's edge, not at the line's full width.
    if (x >= view_right) return line;  // the rest is past the view
    TextStyle piece_style = style;
    piece_style.direction = piece.rtl ? -1 : 1;
    const LaidOutText& laid = lay_out_text(text.substr(piece.begin, piece.end - piece.begin), piece_style);
    // x still advances for pieces that are skipped, so later pieces keep their true left edge.
    if (x + laid.width >= view_left) line.chunks.push_back(LineChunk{piece.begin, piece.end, x, &laid});
    x += laid.width;
  }
  line.right = x;
  return line;
}

std::vector<std::pair<float, float>> spans_in_line(const LaidOutLine& line, std::size_t begin, std::size_t end,
                                                   float view_left, float view_right) {
  std::vector<std::pair<float, float>> spans;
  for (const LineChunk& chunk : line.chunks) {
    if (begin >= chunk.end || end <= chunk.begin) continue;
    // The byte range is made relative to this chunk.
    const std::size_t b = begin > chunk.begin ? begin - chunk.begin : 0;
    const auto chunk_spans =
        spans_of_bytes(*chunk.laid, b, end - chunk.begin, view_left - chunk.left, view_right - chunk.left);
    for (const auto& [l, r] : chunk_spans) {
      // Spans closer than 0.01 px are merged, so a range crossing chunk borders comes back as one
      // span.
      if (!spans.empty() && std::fabs(spans.back().second - (chunk.left + l)) < 0.01f) {
        spans.back().second = chunk.left + r;
      } else {
        spans.emplace_back(chunk.left + l, chunk.left + r);
      }
    }
  }
  return spans;
}

std::size_t byte_at_line_x(const LaidOutLine& line, std::size_t text_size, float x) {
  // With no chunks, the result is the line's end.
  if (line.chunks.empty()) return text_size;
  const LineChunk* chunk = &line.chunks.front();
  for (const LineChunk& c : line.chunks) {
    // The chosen chunk is the last one starting at or before x. An x left of every chunk falls to
    // the first chunk.
    if (c.left <= x) chunk = &c;
  }
  return chunk->begin + byte_at_x(*chunk->laid, x - chunk->left, chunk->end - chunk->begin);
}

std::uint64_t line_of_row(const PreviewDocument& document, bool matching_lines_only, std::size_t row) {
  // When only matching lines are shown, row r is document line matching_lines[r]; otherwise a row
  // is its own line index.
  return matching_lines_only ? document.matching_lines[row] : static_cast<std::uint64_t>(row);
}

}  // namespace quarvex
