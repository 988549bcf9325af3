// SearchApp, the windowed program's one application object: form state, results and their view,
// status line, histories, child-window flags and job handles; its defaults, teardown and search start.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channel.h"
#include "engine/export.h"
#include "engine/result_row.h"
#include "engine/row_order.h"
#include "engine/search_options.h"
#include "engine/view_order.h"
#include "gui/form/form_state.h"
#include "gui/preview/text_view_state.h"
#include "gui/results/result_rows.h"
#include "gui/results/results_state.h"
#include "gui/shell/history.h"
#include "gui/task_handle.h"
#include "gui/windows/export_outcome.h"

namespace quarvex {

class FrameServices;

// A frame stops taking search events once its intake (taking, filtering, merging) has taken this long.
inline constexpr std::chrono::milliseconds INTAKE_BUDGET{8};
// The same for a frame that answers input: on a crowded machine each of its frames comes late
// already, and the rows wait in the channel without loss.
inline constexpr std::chrono::milliseconds INPUT_FRAME_INTAKE_BUDGET{2};
// From this many rows a new view (a filter change, a sort) is made on a thread of its own.
inline constexpr std::size_t VIEW_JOB_MIN_ROWS = 50'000;

inline constexpr std::string_view READY_STATUS = "Ready. Choose a folder and enter a name or pattern.";

// The fields and their defaults; SearchApp adds the ordered teardown.
struct SearchAppFields {
  FilterOptions filters;
  std::optional<std::size_t> selection;
  std::optional<PreviewState> preview;
  std::optional<TaskHandle<ExportOutcome>> export_task;
  // Its cancel flag is `cancel_flag`, so dropping the handle stops the search.
  std::optional<TaskHandle<SearchEvent>> search_task;
  // The failure a file manager request running in the background may still report.
  std::optional<Receiver<std::string>> explorer_outcome;
  // The exit status of a guide opener that started and then failed.
  std::optional<Receiver<int>> guide_outcome;
  std::string locations_text;
  // Folders whose names are not valid UTF-8 (the start folder): the locations text shows them
  // with U+FFFD, and while it still names one so, the search goes to its raw bytes.
  std::vector<std::string> raw_locations;
  std::string name_pattern;
  SearchHistory history;
  ContentOptions last_search_content;
  std::string filter_text;
  ViewOrder view_order;
  RowKeyStore row_keys;
  // The filter view_order was made with; the orders of all rows it may be made anew from; the
  // job making the next view, whose outcome replaces it (a newer request drops the older job).
  FilterSettings shown_filter;
  std::shared_ptr<const HeldOrders> held_orders;
  std::optional<TaskHandle<ViewJobOutcome>> view_job;
  // The running job only orders all rows; a view asked for meanwhile is made once it is done.
  bool view_job_orders_only = false;
  bool view_after_orders = false;
  std::string status_text{READY_STATUS};
  StoredColumnWidths column_widths{};
  SearchProgress progress;
  SharedResults results = std::make_shared<ResultRows>();
  CancelFlag cancel_flag = make_cancel_flag();
  // A frame's time for taking search events; only tests that count events per frame widen it.
  std::chrono::nanoseconds intake_budget = INTAKE_BUDGET;
  // Only tests that follow a view job lower it.
  std::size_t view_job_min_rows = VIEW_JOB_MIN_ROWS;
  std::uint64_t level_limit_value = 1;
  bool sort_ascending = true;
  SortColumn sort_column = SortColumn::Name;
  bool include_subfolders = true;
  bool case_sensitive = false;
  bool advanced_expanded = false;
  FilterTab filter_tab = FilterTab::FileProperties;
  bool limit_levels = false;
  bool filter_names_only = true;
  bool filter_exact = false;
  bool export_open = false;
  bool scroll_results_to_top = true;
  bool dark_theme = true;
  bool settings_open = false;
  bool confirm_reset = false;
  bool about_open = false;
  ObjectType object_type = ObjectType::FilesAndFolders;
  CsvDelimiter export_delimiter = CsvDelimiter::Auto;
  ExportFormat export_format = ExportFormat::Csv;
};

struct SearchApp : SearchAppFields {
  SearchApp() = default;
  SearchApp(SearchApp&&) = default;
  // The object being replaced is torn down (search stopped first) before the new fields move in.
  SearchApp& operator=(SearchApp&& other) noexcept;
  SearchApp(const SearchApp&) = delete;
  SearchApp& operator=(const SearchApp&) = delete;
  ~SearchApp();
};

// The window's content-option defaults: everything off and empty but "skip binary files".
ContentOptions default_content_options();
// What the form starts with and "Reset advanced" restores.
FilterOptions default_filter_options();

SearchApp new_search_app(std::string_view start_folder, bool dark);
// Start-up of the window's content, for the program, its tests and benchmarks alike: the look
// installed into the frame (palette and title bar), then a new app searching `start_folder`.
SearchApp start_search_app(FrameServices& frame, std::string_view start_folder, bool dark);
// Folders parsed from the locations text that show a raw location with U+FFFD get its raw bytes
// back (the first raw location that shows so wins).
void restore_raw_locations(std::vector<std::string>& folders, const std::vector<std::string>& raw_locations);
// Raises the search's cancel flag first, then releases texts, preview, results and the channels.
// Leaves an empty object behind; running it twice is harmless.
void drop_search_app(SearchApp& app);

// Puts the text on the system clipboard; false when the clipboard did not take it.
bool copy_to_clipboard(std::string_view text);

bool search_running(const SearchApp& app);
bool export_running(const SearchApp& app);

// Turns the form into a running search on the "quarvex-worker" thread; every outcome is shown
// through status_text. Does nothing while a search or an export runs.
void start_search(SearchApp& app, FrameServices& frame);
// Raises the running search's flag and shows "Stopping..."; nothing without a running search.
void stop_search(SearchApp& app);

}  // namespace quarvex
