// The main window's central panel as the shell calls it: the panel itself, the in-result
// filter test and the view sort over the result rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/result_row.h"
#include "engine/row_order.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

// Which tab the advanced section shows.
enum class FilterTab : std::uint8_t { FileProperties = 0, FileContent = 1 };

// Draws the search form and the results table inside the current panel.
void show_central_panel(SearchApp& app, FrameServices& frame);

// `filter_key` is already trimmed and lower-cased (in_result_filter_key). Empty passes every row.
bool row_matches_filter(const ResultRow& row, std::string_view filter_key, bool names_only,
                        bool exact);

// Stable sort of the view by compare_rows; equal rows keep the lower index first.
void sort_view(std::vector<std::size_t>& view_order, bool ascending, SortColumn column,
               RowsView results, KeysView row_keys);

}  // namespace quarvex
