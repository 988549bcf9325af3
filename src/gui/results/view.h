// The results table's view over the rows: the SIZE and MODIFIED cell texts, the in-result filter
// test that reads the same texts, and the sort of the view's row indices.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result_row.h"
#include "engine/row_order.h"
#include "engine/view_order.h"
#include "platform/file_time.h"

namespace quarvex {

// "—" when absent; bytes below 1 KiB as "N B", else one decimal of KB, MB or GB (no larger unit).
std::string format_size(std::optional<std::uint64_t> size);
// Local "%Y-%m-%d %H:%M" of the instant (seconds floored, before 1970 too); years outside
// 0..9999 carry their sign. "—" when absent.
std::string format_modified_time(std::optional<FileTime> modified);

// `filter_key` is already trimmed and lower-cased (in_result_filter_key). Empty passes every row.
bool row_matches_filter(const ResultRow& row, std::string_view filter_key, bool names_only,
                        bool exact);
// The same test with the row's name and location already lower-cased: its keys in the
// RowKeyStore, so that a row's texts are not lowered again for every filter.
bool row_matches_filter(const ResultRow& row, std::string_view name_key, std::string_view location_key,
                        std::string_view filter_key, bool names_only, bool exact);

// Stable sort of the view by compare_rows; equal rows keep the lower index first.
void sort_view(ViewOrder& view_order, bool ascending, SortColumn column, RowsView results,
               const RowKeyStore& row_keys);

}  // namespace quarvex
