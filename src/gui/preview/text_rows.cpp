#include "gui/preview/text_rows.h"

#include <algorithm>
#include <cfloat>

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
  return zero_width ? ZERO_WIDTH_PREFIX.size() : 0;
}

std::uint64_t line_of_row(const PreviewDocument& document, bool matching_lines_only, std::size_t row) {
  return matching_lines_only ? document.matching_lines[row] : static_cast<std::uint64_t>(row);
}

}  // namespace quarvex
