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
#include "gui/main_window/history.h"
#include "gui/task_handle.h"
#include "gui/windows/export_outcome.h"

namespace quarvex {

class FrameServices;

// A frame stops taking search events once its intake (taking, filtering, merging) has taken this long.
inline constexpr std::chrono::milliseconds INTAKE_BUDGET{8};
// The same for a frame that answers input: on a crowded machine each of its frames comes late
// already, and the rows wait in the channel without loss.
inline constexpr std::chrono::milliseconds INPUT_FRAME_INTAKE_BUDGET{2};

inline constexpr std::string_view READY_STATUS = "Ready. Choose a folder and enter a name or pattern.";

// Which of the main window's child windows are open, and the Settings window's confirmation.
struct WindowFlags {
  bool export_open = false;
  bool settings_open = false;
  bool about_open = false;
  bool confirm_reset = false;
};

// The fields and their defaults; SearchApp adds the ordered teardown.
struct SearchAppFields {
  FormState form;
  ResultsView view;
  WindowFlags windows;
  std::optional<PreviewState> preview;
  std::optional<TaskHandle<ExportOutcome>> export_task;
  // Its cancel flag is `cancel_flag`, so dropping the handle stops the search.
  std::optional<TaskHandle<SearchEvent>> search_task;
  // The failure a file manager request running in the background may still report.
  std::optional<Receiver<std::string>> explorer_outcome;
  // The exit status of a guide opener that started and then failed.
  std::optional<Receiver<int>> guide_outcome;
  SearchHistory history;
  ContentOptions last_search_content;
  std::string status_text{READY_STATUS};
  SearchProgress progress;
  SharedResults results = std::make_shared<ResultRows>();
  CancelFlag cancel_flag = make_cancel_flag();
  // A frame's time for taking search events; only tests that count events per frame widen it.
  std::chrono::nanoseconds intake_budget = INTAKE_BUDGET;
  bool dark_theme = true;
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
