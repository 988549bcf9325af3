// The results part of the central panel: the results header with its in-result filter bar, the
// hand-drawn five-column table (header with sort arrow and resize handles, virtualised rows,
// selection, tooltips, empty-state text) and the one-line cell painter both use.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "engine/row_order.h"
#include "gui/results/result_rows.h"
#include "gui/results/results_state.h"
#include "gui/results/row_actions.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

inline constexpr float RESULT_HEADER_HEIGHT = 27.0f;
inline constexpr float RESULT_ROW_HEIGHT = 26.0f;
inline constexpr float COLUMN_RESIZE_HANDLE_WIDTH = 8.0f;
inline constexpr float CELL_TEXT_PADDING = 5.0f;
inline constexpr float COLUMN_WIDTH_RESERVE = 18.0f;
inline constexpr float COLUMN_MAX_WIDTH = 4096.0f;
inline constexpr float RESULTS_HEADER_ROW_HEIGHT = 30.0f;

enum class CellAlign : std::uint8_t { Left, Right };

// What the table shows of one column; the order it sorts by is the engine's (row_order.h).
struct ResultColumn {
  std::string_view label;
  SortColumn sort;
  std::string (*cell_text)(const ResultRow& row);
  CellAlign align;
  float default_fraction;  // of the available width less COLUMN_WIDTH_RESERVE
  float min_width;
};

// One row per column, in SortColumn order (table.cpp, checked there).
extern const std::array<ResultColumn, SORT_COLUMN_COUNT> RESULT_COLUMNS;

using ColumnWidths = std::array<float, SORT_COLUMN_COUNT>;

// This frame's widths: a stored width, or the column's share of `available` less the reserve,
// clamped to the column's minimum and COLUMN_MAX_WIDTH.
ColumnWidths effective_column_widths(const StoredColumnWidths& stored, float available);
// A dragged width: the old one moved by `delta`, clamped the same way.
float resized_column_width(std::size_t column, float width, float delta);

// One line of text in a cell, inset CELL_TEXT_PADDING at both sides, cut with "…" when it does
// not fit, vertically centred, clipped to the cell. Control characters show as their pictures.
// No font means the current one; no colour the theme's text colour. True when the text was cut.
struct CellText {
  std::string_view text;
  ImFont* font = nullptr;
  std::optional<ImVec4> colour;
};
bool draw_cell_text(const ImVec2& min, const ImVec2& max, const CellText& text, CellAlign align);


// "Search results", the item count and the filter bar, in a row RESULTS_HEADER_ROW_HEIGHT high.
// These two take the app: they read the view, the rows and whether a search runs, and the rows'
// menu writes the status line.
void show_results_header(SearchApp& app, FrameServices& frame);

// The column header, the rows and the empty-state text, filling the rest of the panel. Sort
// clicks and width drags are applied here; row actions come back in `requests`.
void show_results_table(SearchApp& app, FrameServices& frame, RowRequests& requests);

// The text shown over an empty view of `rows`.
std::string_view empty_view_text(const SharedResults& rows, bool searching);

}  // namespace quarvex
