// What the window keeps of its results beyond the rows (ResultsView): the view's order and keys,
// the in-result filter, the sort and the selection, the stored column widths, the filter the shown
// view was made with, the whole rows' orders a new view is made from, and the job making one.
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

using StoredColumnWidths = std::array<std::optional<float>, SORT_COLUMN_COUNT>;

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

  // They still fit a view of `row_count` rows by this column and direction.
  bool fit(std::size_t row_count, SortColumn view_column, bool view_ascending) const {
    return rows == row_count && column == view_column && ascending == view_ascending;
  }
};

// What a view job hands back: the new view, made for `filter`, and the orders it was made from.
struct ViewJobOutcome {
  std::size_t rows = 0;  // the rows present when it was asked, the first of them
  ViewOrder view;
  FilterSettings filter;
  std::shared_ptr<const HeldOrders> orders;
  bool view_made = true;  // false for a job that only made the orders
};

// From this many rows a new view (a filter change, a sort) is made on a thread of its own.
inline constexpr std::size_t VIEW_JOB_MIN_ROWS = 50'000;
// From this many rows that arrived while a view job ran, one more job merges them into its view
// (the old view stays shown meanwhile); fewer are merged in the frame that takes the view.
inline constexpr std::size_t CATCH_UP_JOB_MIN_ROWS = 32768;
// A view job merges the rows that arrived while it ran into its view itself until fewer than
// this many are left.
inline constexpr std::size_t JOB_ROWS_LEFT_FOR_THE_FRAME = 2048;

// The results as the table shows them: the view's order and the rows' keys, the in-result filter
// and its switches, the sort, the column widths, and the job making the next view.
struct ResultsView {
  std::string filter_text;
  bool filter_names_only = true;
  bool filter_exact = false;
  bool sort_ascending = true;
  SortColumn sort_column = SortColumn::Name;
  ViewOrder order;
  RowKeyStore keys;
  // The filter `order` was made with; the orders of all rows it may be made anew from; the job
  // making the next view, whose outcome replaces it (a newer request drops the older job).
  FilterSettings shown_filter;
  std::shared_ptr<const HeldOrders> held_orders;
  std::optional<TaskHandle<ViewJobOutcome>> job;
  // The running job only orders all rows; a view asked for meanwhile is made once it is done.
  bool job_orders_only = false;
  bool after_orders = false;
  StoredColumnWidths column_widths{};
  // Only tests that follow a view job lower it.
  std::size_t job_min_rows = VIEW_JOB_MIN_ROWS;
  std::size_t catch_up_job_rows = CATCH_UP_JOB_MIN_ROWS;
  std::size_t job_rows_left_for_the_frame = JOB_ROWS_LEFT_FOR_THE_FRAME;
  bool scroll_to_top = true;
  // The row selected in the table (an index into the rows).
  std::optional<std::size_t> selection;

  // The held orders cover all `rows` rows, by the view's column and direction.
  bool held_orders_fit(std::size_t rows) const {
    return held_orders != nullptr && held_orders->fit(rows, sort_column, sort_ascending);
  }
};

}  // namespace quarvex
