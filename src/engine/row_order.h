// The one row order both programs share: type texts, per-row sort keys and compare_rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/result_row.h"

namespace quarvex {

enum class SortColumn : std::uint8_t { Name = 0, Type = 1, Location = 2, Size = 3, Modified = 4 };

struct RowKeys {
  std::string name;      // full lower-case mapping
  std::string type;      // lower-cased type text
  std::string location;  // full lower-case mapping
};

std::string type_text(const ResultRow& row);
RowKeys row_filter_keys(const ResultRow& row);

// <0: a before b, 0: together, >0: a after b.
int compare_rows(bool ascending, SortColumn column, const ResultRow& a, const RowKeys& ka,
                 const ResultRow& b, const RowKeys& kb);

// Stable sort of indices into `rows`/`keys` by compare_rows, equal rows by lower index first.
void sort_row_indices(std::vector<std::size_t>& order, bool ascending, SortColumn column,
                      const std::vector<ResultRow>& rows, const std::vector<RowKeys>& keys);

}  // namespace quarvex
