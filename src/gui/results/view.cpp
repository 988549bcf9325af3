#include "gui/results/view.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <utility>

#include "engine/channel.h"
#include "engine/row_order.h"
#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/frame/frame.h"
#include "platform/file_info.h"
#include "platform/local_time.h"
#include "platform/memory.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

constexpr std::string_view ABSENT_TEXT = "\xE2\x80\x94";  // U+2014

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The row's extension as text (the engine's one rule for it), empty when it has none.
std::string path_extension(std::string_view full_path) {
  return lossy_utf8(file_extension(full_path).value_or(std::string_view{}));
}

// The UTC fields of the instant, for the rare time the zone rules give no local time.
LocalDateTime utc_fields(FileTime t) {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  filetime_to_unix(t, seconds, nanoseconds);
  std::int64_t days = seconds / 86'400;
  std::int64_t in_day = seconds % 86'400;
  if (in_day < 0) {
    in_day += 86'400;
    --days;
  }
  std::int64_t year = 0;
  LocalDateTime out;
  civil_from_days(days, year, out.month, out.day);
  out.year = static_cast<int>(year);
  out.hour = static_cast<int>(in_day / 3600);
  out.minute = static_cast<int>(in_day % 3600 / 60);
  return out;
}

}  // namespace

std::string format_size(std::optional<std::uint64_t> size) {
  if (!size) return std::string(ABSENT_TEXT);
  const std::uint64_t b = *size;
  if (b < 1024) return std::to_string(b) + " B";
  // The unit is chosen on the exact count; printf rounds the exact binary quotient, an exact
  // half to the even digit.
  const char* unit = "GB";
  double scale = 0x1p-30;
  if (b < (std::uint64_t{1} << 20)) {
    unit = "KB";
    scale = 0x1p-10;
  } else if (b < (std::uint64_t{1} << 30)) {
    unit = "MB";
    scale = 0x1p-20;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(b) * scale, unit);
  return text;
}

std::string format_modified_time(std::optional<FileTime> modified) {
  if (!modified) return std::string(ABSENT_TEXT);
  const LocalDateTime local = filetime_to_local(*modified).value_or(utc_fields(*modified));
  char year[32];
  if (local.year < 0) {
    std::snprintf(year, sizeof year, "-%04d", -local.year);
  } else if (local.year > 9999) {
    std::snprintf(year, sizeof year, "+%04d", local.year);
  } else {
    std::snprintf(year, sizeof year, "%04d", local.year);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s-%02d-%02d %02d:%02d", year, local.month, local.day, local.hour,
                local.minute);
  return text;
}

bool row_matches_filter(const ResultRow& row, std::string_view filter_key, bool names_only,
                        bool exact) {
  if (filter_key.empty()) return true;
  return row_matches_filter(row, to_lower_full(row.name()), to_lower_full(row.location()), filter_key, names_only,
                            exact);
}

namespace {

// A row as the in-result filter reads it: its name and location already lower-cased.
struct FilteredRow {
  const ResultRow& row;
  std::string_view name_key;
  std::string_view location_key;
};

// Where the in-result filter looks for its key, one entry for each column of the table: the
// name first (all that "Names only" reads), then the rest in the order they are tried.
struct FilterColumn {
  SortColumn column;
  bool (*holds)(const FilteredRow& row, std::string_view filter_key);
};
constexpr std::array<FilterColumn, SORT_COLUMN_COUNT> FILTER_COLUMNS = {{
    {SortColumn::Name, [](const FilteredRow& r, std::string_view key) { return contains(r.name_key, key); }},
    {SortColumn::Location, [](const FilteredRow& r, std::string_view key) { return contains(r.location_key, key); }},
    // The kind, then the extension the type column shows.
    {SortColumn::Type,
     [](const FilteredRow& r, std::string_view key) {
       return contains(r.row.is_dir ? "folder" : "file", key) ||
              contains(to_lower_full(path_extension(r.row.full_path())), key);
     }},
    {SortColumn::Size,
     [](const FilteredRow& r, std::string_view key) { return contains(to_lower_full(format_size(r.row.size)), key); }},
    {SortColumn::Modified,
     [](const FilteredRow& r, std::string_view key) {
       return contains(to_lower_full(format_modified_time(r.row.modified)), key);
     }},
}};
static_assert(names_each_column_once(FILTER_COLUMNS, [](const FilterColumn& c) { return c.column; }) &&
                  FILTER_COLUMNS[0].column == SortColumn::Name,
              "the filter reads every column, the name first");

}  // namespace

bool row_matches_filter(const ResultRow& row, std::string_view name_key, std::string_view location_key,
                        std::string_view filter_key, bool names_only, bool exact) {
  if (filter_key.empty()) return true;
  if (exact) return name_key == filter_key;
  const FilteredRow filtered{row, name_key, location_key};
  for (const FilterColumn& column : FILTER_COLUMNS) {
    if (column.holds(filtered, filter_key)) return true;
    if (names_only) return false;
  }
  return false;
}

void sort_view(ViewOrder& view_order, bool ascending, SortColumn column, RowsView results,
               const RowKeyStore& row_keys) {
  view_order.sort(ascending, column, results, row_keys);
}

std::string in_result_filter_key(std::string_view filter_text) {
  return to_lower_full(trim_white_space(filter_text));
}

FilterSettings current_filter(const ResultsView& view) {
  return FilterSettings{in_result_filter_key(view.filter_text), view.filter_names_only, view.filter_exact};
}

bool filter_narrows(const FilterSettings& from, const FilterSettings& to) {
  if (from.key.empty()) return true;
  if (from.exact) return to.exact && to.key == from.key;
  // Every text that holds `to.key` holds `from.key` too; an exact name that equals it holds it.
  if (to.key.find(from.key) == std::string::npos) return false;
  return to.exact || to.names_only || !from.names_only;
}

namespace {

// The rows from `first` on that pass `f`, merged into `order` by `ascending` and `column`.
void join_rows(ViewOrder& order, RowsView rows, const RowKeyStore& keys, const FilterSettings& f, std::size_t first,
               bool ascending, SortColumn column) {
  std::vector<std::size_t> passing;
  for (std::size_t i = first; i < rows.size(); ++i) {
    if (row_matches_filter(rows[i], keys.name_key(i), keys.location_key(i), f.key, f.names_only, f.exact)) {
      passing.push_back(i);
    }
  }
  order.insert(passing, ascending, column, rows, keys);
}

}  // namespace

void join_new_rows(ResultsView& view, const ResultRows& rows, std::size_t first) {
  // An empty view takes the asked order; any other keeps its own until a job hands back its
  // successor (a sort here would hold up the frame).
  const bool empty = view.order.empty();
  join_rows(view.order, rows, view.keys, view.shown_filter, first, empty ? view.sort_ascending : view.order.ascending(),
            empty ? view.sort_column : view.order.column());
}

void take_in_batch(SearchApp& app, SearchBatch& batch) {
  app.progress = batch.progress;
  if (batch.rows.empty()) return;
  // A running export may still read the rows it was given: never change shared ones.
  if (app.results.use_count() > 1) app.results = std::make_shared<ResultRows>(*app.results);
  ResultRows& results = *app.results;
  const std::size_t first = results.size();
  for (ResultRow& row : batch.rows) {
    app.view.keys.push_back(row);
    results.push_back(std::move(row));
  }
  // Without a view on its way, the shown view follows the filter as it stands now.
  if (!view_job_making_view(app.view)) app.view.shown_filter = current_filter(app.view);
  join_new_rows(app.view, results, first);
}

namespace {

// What a view job reads: its own holds on the rows and keys present when it was asked (more may
// arrive meanwhile, and a new search lets go of the app's), and, when the new filter only narrows
// the shown one, the shown view's entries to filter.
struct ViewRequest {
  RowsPrefix rows;
  RowKeyStore keys;
  FilterSettings filter;
  SortColumn column = SortColumn::Name;
  bool ascending = true;
  std::shared_ptr<const HeldOrders> orders;
  std::optional<std::vector<OrderedIndex>> shown;
  bool view_wanted = true;
  // A view made over fewer rows than `rows`, which only the rows after its own are merged into.
  std::optional<ViewJobOutcome> made;
  std::size_t rows_left_for_the_frame = JOB_ROWS_LEFT_FOR_THE_FRAME;
};

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Runs `body(begin, end)` over [0, count) in a few slices, one on each of a few threads; false
// when a slice saw the cancel flag.
template <typename Body>
bool in_slices(std::size_t count, const std::atomic<bool>* cancel, Body body) {
  constexpr std::size_t MIN_SLICE = 1 << 16;
  const std::size_t threads = split_thread_count(count, MIN_SLICE, 4);
  const std::size_t slice = (count + threads - 1) / threads;
  std::atomic<bool> stopped{false};
  const auto run = [&](std::size_t begin) {
    const std::size_t end = std::min(count, begin + slice);
    for (std::size_t from = begin; from < end; from += MIN_SLICE) {
      if (cancelled(cancel)) {
        stopped = true;
        return;
      }
      body(from, std::min(end, from + MIN_SLICE));
    }
  };
  run_split("quarvex-filter", threads, [&](std::size_t t) { run(t * slice); });
  return !stopped;
}

// Which rows pass the request's filter, by row index: tested in the order the rows are kept,
// which reads their texts in one sweep, not in the order of the view.
std::optional<std::vector<std::uint8_t>> passing_rows(const ViewRequest& request, const std::atomic<bool>* cancel) {
  const FilterSettings& f = request.filter;
  const RowsPrefix& rows = request.rows;
  std::vector<std::uint8_t> pass(rows.size(), 1);
  if (f.key.empty()) return pass;
  const bool done = in_slices(rows.size(), cancel, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      pass[i] = row_matches_filter(rows[i], request.keys.name_key(i), request.keys.location_key(i), f.key,
                                   f.names_only, f.exact);
    }
  });
  if (!done) return std::nullopt;
  return pass;
}

// All rows in the request's column and direction, from the orders held where they still cover
// every row.
std::shared_ptr<const HeldOrders> orders_for(const ViewRequest& request, const std::atomic<bool>* cancel) {
  const RowsPrefix& rows = request.rows;
  const HeldOrders* held = request.orders.get();
  if (held != nullptr && held->fit(rows.size(), request.column, request.ascending)) {
    return request.orders;
  }
  auto made = std::make_shared<HeldOrders>();
  made->rows = rows.size();
  made->column = request.column;
  made->ascending = request.ascending;
  made->by_name = held != nullptr && held->rows == rows.size() ? held->by_name : all_rows_by_name(rows, request.keys);
  if (cancelled(cancel)) return nullptr;
  const std::vector<std::uint32_t> by_column =
      rows_in_column_order(made->by_name, request.ascending, request.column, rows, request.keys);
  if (cancelled(cancel)) return nullptr;
  // Each row's entry made in row order, then placed: one scattered read per row, not several.
  const RowOrder order(request.ascending, request.column, rows, request.keys);
  std::vector<OrderedIndex> entry_of(rows.size());
  const bool done = in_slices(rows.size(), cancel, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) entry_of[i] = order.entry(i);
  });
  if (!done) return nullptr;
  made->by_column.resize(by_column.size());
  const bool placed = in_slices(by_column.size(), cancel, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) made->by_column[i] = entry_of[by_column[i]];
  });
  if (!placed) return nullptr;
  return made;
}

// The view the request asks for: the passing rows picked from an order already held, in one
// pass that keeps it sorted. Nothing when cancelled.
std::optional<ViewJobOutcome> make_view(const ViewRequest& request, const std::atomic<bool>* cancel) {
  ViewJobOutcome outcome;
  outcome.rows = request.rows.size();
  outcome.filter = request.filter;
  outcome.view_made = request.view_wanted;
  outcome.orders = request.shown ? request.orders : orders_for(request, cancel);
  if (!request.shown && !outcome.orders) return std::nullopt;
  if (!request.view_wanted) return outcome;
  const std::optional<std::vector<std::uint8_t>> pass = passing_rows(request, cancel);
  if (!pass || cancelled(cancel)) return std::nullopt;
  const std::vector<OrderedIndex>& source = request.shown ? *request.shown : outcome.orders->by_column;
  outcome.view.assign_sorted_from(request.ascending, request.column, [&](const auto& add) {
    for (const OrderedIndex& e : source) {
      if ((*pass)[e.index] != 0) add(e);
    }
  });
  return outcome;
}

// The request's rows after the outcome's own merged into its view, in the view's order.
void join_request_rows(const ViewRequest& request, ViewJobOutcome& outcome) {
  join_rows(outcome.view, request.rows, request.keys, outcome.filter, outcome.rows, outcome.view.ascending(),
            outcome.view.column());
  outcome.rows = request.rows.size();
}

// The rows that arrived while the job ran (the window goes on adding them) join its view, a few
// rounds until few are left.
void join_arrived_rows(ViewRequest& request, ViewJobOutcome& outcome, const std::atomic<bool>* cancel) {
  for (int round = 0; round < 8 && outcome.view_made && !cancelled(cancel); ++round) {
    // A row's keys are added before the row.
    RowsPrefix rows = request.rows.grown();
    if (rows.size() - outcome.rows < request.rows_left_for_the_frame) return;
    request.rows = std::move(rows);
    request.keys = request.keys.grown(request.rows.size());
    join_request_rows(request, outcome);
  }
}

// The request's view with the rows that arrived after it joined; nothing when cancelled.
std::optional<ViewJobOutcome> catch_up(ViewRequest& request, const std::atomic<bool>* cancel) {
  ViewJobOutcome outcome = std::move(*request.made);
  join_request_rows(request, outcome);
  if (cancelled(cancel)) return std::nullopt;
  return outcome;
}

void show_outcome(ResultsView& view, const ResultRows& rows, FrameServices& frame, ViewJobOutcome& outcome) {
  // Orders of fewer rows than there are (made while a search adds rows) fit no later request.
  view.held_orders = outcome.rows == rows.size() ? std::move(outcome.orders) : nullptr;
  if (!outcome.view_made) return;
  view.order = std::move(outcome.view);
  view.shown_filter = std::move(outcome.filter);
  // Rows that arrived while the job made the view join it as the intake's rows do.
  join_new_rows(view, rows, outcome.rows);
  if (view.selection && *view.selection < rows.size()) {
    const FilterSettings& f = view.shown_filter;
    const std::size_t row = *view.selection;
    if (!f.key.empty() && !row_matches_filter(rows[row], view.keys.name_key(row), view.keys.location_key(row), f.key,
                                              f.names_only, f.exact)) {
      view.selection.reset();
    }
  }
  view.scroll_to_top = true;
  frame.request_repaint();
}

void request_view(ResultsView& view, SharedResults& rows, FrameServices& frame, bool view_wanted);
bool start_view_job(ResultsView& view, FrameServices& frame, ViewRequest request);

void make_view_here(ResultsView& view, SharedResults& rows, FrameServices& frame, bool view_wanted) {
  const std::size_t limit = std::exchange(view.job_min_rows, SIZE_MAX);
  request_view(view, rows, frame, view_wanted);
  view.job_min_rows = limit;
}

// A view (or, without `view_wanted`, only the orders) for the view's filter, column and direction:
// here for few rows, else by a job that supersedes any older one.
void request_view(ResultsView& view, SharedResults& rows, FrameServices& frame, bool view_wanted) {
  if (!rows) rows = std::make_shared<ResultRows>();
  // All rows are being ordered (a search has just ended): the view follows from those orders
  // once they are done, sooner than a job that stopped them and ordered them all again.
  if (view_wanted && view.job && view.job_orders_only) {
    view.after_orders = true;
    return;
  }
  view.after_orders = false;
  ViewRequest request;
  request.rows = rows->prefix();
  request.keys = view.keys.share();
  request.filter = current_filter(view);
  request.column = view.sort_column;
  request.ascending = view.sort_ascending;
  request.orders = view.held_orders;
  request.view_wanted = view_wanted;
  // Without orders of all rows yet (just after the search), a filter that narrows the shown one
  // picks from the shown rows, which are in order already. An unchanged filter ("Clear filter"
  // on an empty one) is made from all rows again.
  if (view_wanted && !view.held_orders_fit(rows->size()) && view.shown_filter != request.filter &&
      filter_narrows(view.shown_filter, request.filter) && view.order.ordered_by(view.sort_ascending, view.sort_column)) {
    request.shown = view.order.entries();
  }
  // The older job stops: its outcome would be stale.
  view.job.reset();
  if (rows->size() < view.job_min_rows) {
    std::optional<ViewJobOutcome> outcome = make_view(request, nullptr);
    show_outcome(view, *rows, frame, *outcome);
    return;
  }
  if (start_view_job(view, frame, std::move(request))) {
    // No thread: made here, late rather than never.
    make_view_here(view, rows, frame, view_wanted);
  }
}

// A job for the request; false when no thread could be started.
bool start_view_job(ResultsView& view, FrameServices& frame, ViewRequest request) {
  const bool view_wanted = request.view_wanted;
  request.rows_left_for_the_frame = view.job_rows_left_for_the_frame;
  auto [sender, receiver] = make_channel<ViewJobOutcome>(1);
  CancelFlag cancel = make_cancel_flag();
  std::function<void()> repaint = frame.repaint_handle();
  if (start_job_thread("quarvex-view", [request = std::move(request), sender = std::move(sender), cancel,
                                        repaint = std::move(repaint)]() mutable {
        std::optional<ViewJobOutcome> outcome = request.made ? catch_up(request, cancel.get()) : make_view(request, cancel.get());
        if (outcome) join_arrived_rows(request, *outcome, cancel.get());
        if (outcome && sender.send(std::move(*outcome))) repaint();
        outcome.reset();
        // A new search let go of the rows while this job still read them: it frees them last.
        const bool last_holder = request.rows.sole_holder();
        request = {};
        if (last_holder) return_free_memory();
      })) {
    return true;
  }
  view.job.emplace(std::move(receiver), std::move(cancel));
  view.job_orders_only = !view_wanted;
  return false;
}

// Many rows came while the job made its view: one more job merges them in, and the old view
// stays shown until then. False when the outcome may be shown now.
bool catch_up_by_job(ResultsView& view, SharedResults& rows, FrameServices& frame, ViewJobOutcome& outcome) {
  if (!outcome.view_made || rows->size() - outcome.rows < view.catch_up_job_rows) return false;
  ViewRequest request;
  request.rows = rows->prefix();
  request.keys = view.keys.share();
  request.made = std::move(outcome);
  // Orders of fewer rows than there are fit no later request: only the view goes on.
  request.made->orders.reset();
  if (start_view_job(view, frame, std::move(request))) make_view_here(view, rows, frame, true);
  return true;
}

}  // namespace

void rebuild_result_view(ResultsView& view, SharedResults& rows, FrameServices& frame) {
  request_view(view, rows, frame, true);
}

void resort_result_view(ResultsView& view, SharedResults& rows, FrameServices& frame) {
  request_view(view, rows, frame, true);
}

void poll_view_job(ResultsView& view, SharedResults& rows, bool searching, FrameServices& frame) {
  if (view.job) {
    ViewJobOutcome outcome;
    const RecvStatus status = view.job->try_recv(outcome);
    if (status == RecvStatus::Empty) return;
    view.job.reset();
    if (status == RecvStatus::Disconnected) {
      // The job ended without its outcome (out of memory): a view it owed is made here instead.
      const bool owed = !view.job_orders_only || std::exchange(view.after_orders, false);
      if (owed) make_view_here(view, rows, frame, true);
      return;
    }
    if (!rows) rows = std::make_shared<ResultRows>();
    if (catch_up_by_job(view, rows, frame, outcome)) return;
    show_outcome(view, *rows, frame, outcome);
    if (std::exchange(view.after_orders, false)) request_view(view, rows, frame, true);
    return;
  }
  const std::size_t count = rows ? rows->size() : 0;
  if (searching || count == 0 || count < view.job_min_rows) return;
  if (!view.held_orders_fit(count)) request_view(view, rows, frame, false);
}

bool view_job_making_view(const ResultsView& view) {
  return view.after_orders || (view.job.has_value() && !view.job_orders_only);
}

bool view_work_pending(const ResultsView& view) {
  return view.after_orders ||
         (view.job.has_value() && (view.shown_filter != current_filter(view) ||
                                   !view.order.ordered_by(view.sort_ascending, view.sort_column)));
}

}  // namespace quarvex
