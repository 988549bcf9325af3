// The one row order both programs share: type texts, per-row sort keys and compare_rows,
// with the index sorts and the merge of new rows into an already sorted view.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result_row.h"

namespace quarvex {

enum class SortColumn : std::uint8_t { Name = 0, Type = 1, Location = 2, Size = 3, Modified = 4 };

// Sort keys of one row, each the full lower-case mapping of the whole text.
struct RowKeys {
  std::string name_key;      // ResultRow.name
  std::string type_key;      // type_text(row)
  std::string location_key;  // ResultRow.location

  bool operator==(const RowKeys&) const = default;
};

using KeysView = IndexedView<RowKeys>;

// The extension of a path's last component (trailing '/' ignored): the bytes after its last
// '.', unless that dot leads the component. None for "." and "..", for a component without a
// dot and for a path without a component; a component ending in a dot has an empty extension.
std::optional<std::string_view> file_extension(std::string_view full_path);

// "Folder", the upper-cased extension of the last path component, or "File" without one.
// A name ending in a dot has an empty extension and so an empty type text.
std::string type_text(const ResultRow& row);
RowKeys row_filter_keys(const ResultRow& row);

// <0: a before b, 0: together, >0: a after b. Rows lacking a size or time go last in both
// directions; ties fall to name, location and full path, always ascending.
int compare_rows(bool ascending, SortColumn column, const ResultRow& a, const RowKeys& ka,
                 const ResultRow& b, const RowKeys& kb);

// Full paths compared component by component ('/' separates), each component by its bytes.
int compare_paths(const std::string& a, const std::string& b);

// Sorts indices into `rows`/`keys` by compare_rows; rows it calls equal keep found order
// (lower index first), so the result does not depend on the order the indices came in.
void sort_row_indices(std::vector<std::size_t>& order, bool ascending, SortColumn column,
                      RowsView rows, KeysView keys);

// Adds `new_indices` to `view`, which is already sorted by the same column and direction,
// without re-sorting the whole view: the new indices are sorted and merged in.
void merge_sorted_rows(std::vector<std::size_t>& view, std::vector<std::size_t> new_indices,
                       bool ascending, SortColumn column, RowsView rows,
                       KeysView keys);

}  // namespace quarvex
