// The results table's view over the rows: the SIZE and MODIFIED cell texts, the in-result filter
// (its key, its row test, the test of arriving rows), and the order of the shown rows. A new view
// of many rows is made off the UI thread from the order already held; the table only draws.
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
#include "gui/results/result_rows.h"
#include "gui/results/results_state.h"
#include "platform/file_time.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

// "—" when absent; bytes below 1 KiB as "N B", else one decimal of KB, MB or GB (no larger unit).
std::string format_size(std::optional<std::uint64_t> size);
// Local "%Y-%m-%d %H:%M" of the instant (seconds floored, before 1970 too); years outside
// 0..9999 carry their sign. "—" when absent.
std::string format_modified_time(std::optional<FileTime> modified);

// The in-result filter key: trimmed of Unicode white space, then fully lower-cased. Every
// caller that tests rows against the filter makes its key here.
std::string in_result_filter_key(std::string_view filter_text);
// The view's filter text and switches as the row test reads them.
FilterSettings current_filter(const ResultsView& view);
// True when every row that passes `to` also passes `from`, so that `to` may filter the rows
// `from` let through instead of all rows.
bool filter_narrows(const FilterSettings& from, const FilterSettings& to);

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

// The rows from `first` on that pass the shown view's filter, merged into the view at their
// places in its own order (new rows, and those that arrived while a view job ran).
void join_new_rows(ResultsView& view, const ResultRows& rows, std::size_t first);
// Takes one batch in: its progress, its rows and their keys appended, and the rows that pass the
// filter of the shown view merged into it.
void take_in_batch(SearchApp& app, SearchBatch& batch);
// The view anew from all `rows` under the current filter: a passing selection stays, the table
// scrolls to the top. For few rows at once; else by a view job, over the rows present now while
// a search adds more, whose outcome poll_view_job shows. Null rows are made empty ones.
void rebuild_result_view(ResultsView& view, SharedResults& rows, FrameServices& frame);
// The same after the sort column or direction changed.
void resort_result_view(ResultsView& view, SharedResults& rows, FrameServices& frame);
// Takes a finished view job's outcome; once a search has ended, starts the job that orders all
// its rows, so that the first filter keystroke or sort click finds them ordered.
void poll_view_job(ResultsView& view, SharedResults& rows, bool searching, FrameServices& frame);
// A filter or sort change whose view is not shown yet.
bool view_work_pending(const ResultsView& view);
// A view is on its way (a job makes it, or will once the orders are made): until it is shown,
// rows that arrive join the shown view under the shown filter.
bool view_job_making_view(const ResultsView& view);

}  // namespace quarvex
