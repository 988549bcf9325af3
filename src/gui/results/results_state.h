// What the window keeps of its results beyond the rows: the stored column widths, the filter the
// shown view was made with, the whole rows' orders a new view is made from, and the job making one.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/row_order.h"
#include "engine/view_order.h"
#include "gui/task_handle.h"

namespace quarvex {

inline constexpr std::size_t RESULT_COLUMN_COUNT = 5;
using StoredColumnWidths = std::array<std::optional<float>, RESULT_COLUMN_COUNT>;

// The in-result filter as the row test reads it: the key trimmed and lower-cased.
struct FilterSettings {
  std::string key;
  bool names_only = true;
  bool exact = false;

  bool operator==(const FilterSettings&) const = default;
};

// Every row of a finished search in two orders: by name (what every other order is made from)
// and by the column and direction of the view, the latter as the entries a view is made of, so
// that a filter pass reads them in one sweep. Made off the UI thread, read-only once made.
struct HeldOrders {
  std::size_t rows = 0;  // how many rows they cover
  NameOrder by_name;
  std::vector<OrderedIndex> by_column;
  SortColumn column = SortColumn::Name;
  bool ascending = true;
};

// What a view job hands back: the new view, made for `filter`, and the orders it was made from.
struct ViewJobOutcome {
  ViewOrder view;
  FilterSettings filter;
  std::shared_ptr<const HeldOrders> orders;
  bool view_made = true;  // false for a job that only made the orders
};

}  // namespace quarvex
