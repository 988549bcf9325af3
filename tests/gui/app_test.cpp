/*
 * Tests the search application object from first start to teardown, and the search flow through
 * start_search, the worker and drain_search_events. Fixture tests build a small temporary tree of
 * two top-level files and one file in a subfolder, and point XDG_CONFIG_HOME at a temporary folder
 * so the search history is written there and read back. run_to_end drains events until the search
 * task is gone, and result_names lists names in the view's order.
 */
#include "gui/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/properties.h"
#include "gui/app_frame.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::read_file;
using test_support::RecordingFrame;
using test_support::ScopedEnv;
using test_support::TempFolder;

// The start folder contains a semicolon, so it is wrapped in quotes to keep it one location.
TEST(SearchAppDefaults, FreshStart) {
  SearchApp app = new_search_app("/home/me/a;b", false);
  // From the arguments: the start folder quoted as one location (it holds the separator), the
  // look asked for although the struct's own default is dark.
  EXPECT_EQ(app.status_text, "Ready. Choose a folder and enter a name or pattern.");
  EXPECT_EQ(app.form.locations_text, "\"/home/me/a;b\"");
  EXPECT_FALSE(app.dark_theme);
  // The first-start state as the window's documented defaults list it, written out here and not
  // read from app.h: a default edited by accident fails on the line that names it.
  EXPECT_EQ(app.view.sort_column, SortColumn::Name);
  EXPECT_TRUE(app.view.sort_ascending);
  EXPECT_TRUE(app.form.include_subfolders);
  EXPECT_FALSE(app.form.case_sensitive);
  EXPECT_TRUE(app.view.filter_names_only);
  EXPECT_FALSE(app.view.filter_exact);
  EXPECT_FALSE(app.form.advanced_expanded);
  EXPECT_EQ(app.form.filter_tab, FilterTab::FileProperties);
  EXPECT_EQ(app.export_format, ExportFormat::Csv);
  EXPECT_EQ(app.export_delimiter, CsvDelimiter::Auto);
  EXPECT_EQ(app.form.object_type, ObjectType::FilesAndFolders);
  EXPECT_FALSE(app.form.limit_levels);
  EXPECT_EQ(app.form.level_limit_value, 1u);
  EXPECT_TRUE(app.view.scroll_to_top);
  EXPECT_FALSE(app.windows.export_open || app.windows.settings_open || app.windows.about_open || app.windows.confirm_reset);
  EXPECT_FALSE(app.search_task || app.export_task || app.preview || app.view.selection);
  // Both shared pointers must exist before they are dereferenced below.
  ASSERT_TRUE(app.results && app.cancel_flag);
  EXPECT_TRUE(app.results->empty());
  EXPECT_FALSE(*app.cancel_flag);
  EXPECT_EQ(app.progress, SearchProgress{});
  EXPECT_TRUE(std::all_of(app.view.column_widths.begin(), app.view.column_widths.end(),
                          [](const auto& w) { return !w.has_value(); }));

  // The filter options inside the form are compared with their own defaults, and the content
  // options are checked against a value-initialised ContentOptions with only skip_binary set.
  EXPECT_EQ(app.form.filters.properties, default_property_options());
  EXPECT_EQ(app.form.filters.level_limit, std::nullopt);
  EXPECT_EQ(app.form.filters.match_mode, NameMatchMode::Auto);
  ContentOptions content;
  content.skip_binary = true;  // the only content option on by default
  EXPECT_EQ(app.form.filters.content, content);
  // The content last searched starts out equal to the form's content options.
  EXPECT_EQ(app.last_search_content, content);
}

// Destroying the app raises its cancel flag and drops the receiving end, so the worker's next send
// fails. Rows shared through another pointer outlive the app.
TEST(SearchAppTeardown, StopsTheSearchAndLeavesAnExportItsRows) {
  auto [tx, rx] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
  CancelFlag flag;
  SharedResults export_rows;
  {
    SearchApp app = new_search_app("/data", true);
    app.results->push_back(ResultRow{"a", "/data", "/data/a", false, 1, 0});
    export_rows = app.results;
    // The task shares app.cancel_flag, which is the flag copied out before the scope ends.
    app.search_task.emplace(std::move(rx), app.cancel_flag);
    flag = app.cancel_flag;
  }
  EXPECT_TRUE(*flag);
  EXPECT_FALSE(tx.send(SearchBatch{}));  // the worker's next send fails
  // export_rows keeps the one pushed row alive after the app is gone.
  EXPECT_EQ(export_rows->size(), 1u);
}

TEST(SearchAppTeardown, ReplacingTheObjectTearsTheOldOneDown) {
  SearchApp app = new_search_app("/data", true);
  auto [tx, rx] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
  app.search_task.emplace(std::move(rx), app.cancel_flag);
  CancelFlag old_flag = app.cancel_flag;
  // Move-assigning a fresh app tears down the old one just as destruction does: its flag is raised
  // and its channel closed. The new app gets its own lowered flag and no task.
  app = new_search_app("/other", true);
  EXPECT_TRUE(*old_flag);
  EXPECT_FALSE(tx.send(SearchBatch{}));
  EXPECT_EQ(app.form.locations_text, "/other");
  EXPECT_FALSE(*app.cancel_flag);
  EXPECT_FALSE(app.search_task.has_value());
}

// Runs frames' intake until the search ends (or a generous deadline passes).
void run_to_end(SearchApp& app) {
  // Bounded so a search that never ends cannot hang the test. If the deadline passes, search_task
  // is still set and later expectations fail instead.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.search_task && std::chrono::steady_clock::now() < deadline) {
    // Each pass takes what one frame would take, then sleeps briefly so the worker can produce
    // more.
    drain_search_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::string> result_names(const SearchApp& app) {
  std::vector<std::string> names;
  // view.order holds indices into results, so names come out in the view's sort order, which is
  // name ascending by default.
  for (std::size_t i : app.view.order) names.push_back(std::string((*app.results)[i].name()));
  return names;
}

// Members are built in declaration order, so tree exists before app reads its path. SetUp then
// adds files, before any search starts.
struct SearchFixture : ::testing::Test {
  TempFolder config;
  TempFolder tree;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
  RecordingFrame frame;
  SearchApp app = new_search_app(tree.path(), true);

  void SetUp() override {
    tree.file("b.txt", "x");
    tree.file("a.log", "y");
    tree.file("sub/c.txt", "z");
  }
  // Reads the history file from the Quarvex folder under the temporary config folder.
  std::string history_file() const { return read_file(config.path() + "/Quarvex/search-history.txt"); }
};

// Starting a search clears the in-result filter and selection, scrolls back to the top, and stores
// the content options it used. It writes one R line for the locations and one P line for the
// pattern.
TEST_F(SearchFixture, StartFillsResultsThroughTheWorkerAndWritesTheHistory) {
  app.form.name_pattern = "*.txt";
  app.view.filter_text = "old filter";
  app.view.selection = 0;
  app.view.scroll_to_top = false;
  app.form.filters.content.pattern = "seed";
  start_search(app, frame);
  EXPECT_EQ(app.status_text, "Searching...");
  ASSERT_TRUE(app.search_task.has_value());
  EXPECT_TRUE(app.view.filter_text.empty());
  EXPECT_FALSE(app.view.selection.has_value());
  EXPECT_TRUE(app.view.scroll_to_top);
  EXPECT_EQ(app.last_search_content.pattern, "seed");
  EXPECT_EQ(app.history.roots_history, (std::vector<std::string>{app.form.locations_text}));
  EXPECT_EQ(app.history.pattern_history, (std::vector<std::string>{"*.txt"}));
  EXPECT_EQ(history_file(), "R\t" + tree.path() + "\nP\t*.txt\n");

  run_to_end(app);
  EXPECT_EQ(app.status_text, "Search completed.");
  // a.log fails *.txt, and c.txt is found through the subfolder, so there are two matches.
  EXPECT_EQ(result_names(app), (std::vector<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(app.view.keys.size(), app.results->size());
  EXPECT_EQ(app.progress.counters.matches, 2u);
}

TEST_F(SearchFixture, LevelLimitAndFormFieldsReachTheWorker) {
  app.form.limit_levels = true;
  // With level 0 and files only, both the subfolder and its c.txt drop out, leaving the two
  // top-level files.
  app.form.level_limit_value = 0;  // only the location's own entries
  app.form.object_type = ObjectType::FilesOnly;
  start_search(app, frame);
  run_to_end(app);
  EXPECT_EQ(result_names(app), (std::vector<std::string>{"a.log", "b.txt"}));
}

TEST_F(SearchFixture, SameSearchTwiceLeavesOneHistoryEntryAndEmptyPatternNone) {
  app.form.name_pattern = "*.txt";
  start_search(app, frame);
  run_to_end(app);
  SharedResults first = app.results;
  start_search(app, frame);
  // A new search gets a new results vector, so a holder of the old one keeps its two rows.
  EXPECT_NE(app.results.get(), first.get());  // a new vector; the old one is left intact
  EXPECT_EQ(first->size(), 2u);
  run_to_end(app);
  // The same locations and pattern searched twice leave a single entry in each history list.
  EXPECT_EQ(app.history.roots_history.size(), 1u);
  EXPECT_EQ(app.history.pattern_history, (std::vector<std::string>{"*.txt"}));

  // Rows nothing else holds are let go of off the window's thread, and the view starts empty.
  std::weak_ptr<ResultRows> previous = app.results;
  app.form.name_pattern = "";
  start_search(app, frame);
  EXPECT_EQ(app.view.order.size(), 0u);
  EXPECT_EQ(app.view.keys.size(), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polling for up to 30 seconds, because the old rows are released on another thread.
  while (!previous.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(previous.expired());
  run_to_end(app);
  // An empty pattern adds nothing to the pattern history, and it matches every entry.
  EXPECT_EQ(app.history.pattern_history, (std::vector<std::string>{"*.txt"}));
  EXPECT_EQ(app.results->size(), 4u);  // every name: three files and the folder
}

TEST_F(SearchFixture, ExpandedLocationsReplaceTheTextAndEnterTheHistory) {
  ScopedEnv var("QUARVEX_TEST_TREE", tree.path());
  app.form.locations_text = "%QUARVEX_TEST_TREE%";
  start_search(app, frame);
  EXPECT_EQ(app.form.locations_text, tree.path());
  EXPECT_EQ(app.history.roots_history.front(), tree.path());
  run_to_end(app);
}

// Each refused start leaves the search task unset, the locations text and results pointer
// unchanged, and the history at one entry. Only the status text changes.
TEST_F(SearchFixture, RefusalsChangeOnlyTheStatus) {
  // Leave results of an earlier search in place to see that they stay.
  start_search(app, frame);
  run_to_end(app);
  ASSERT_EQ(app.results->size(), 4u);
  SharedResults earlier = app.results;

  struct Case {
    std::string locations;
    std::string pattern;
    NameMatchMode mode;
    std::string status;
  };
  for (const Case& c : {
           // An empty expected status only requires that the status differs from both "before" and
           // "Searching...".
           Case{"%QUARVEX_NO_SUCH_VAR%", "", NameMatchMode::Auto,
                "Unknown environment variable: %QUARVEX_NO_SUCH_VAR%"},
           Case{"", "", NameMatchMode::Auto, "Enter at least one absolute folder path (local or UNC)."},
           Case{"relative/dir", "", NameMatchMode::Auto, ""},
           Case{tree.path(), "(unclosed", NameMatchMode::Regex, ""},
       }) {
    app.form.locations_text = c.locations;
    app.form.name_pattern = c.pattern;
    app.form.filters.match_mode = c.mode;
    app.status_text = "before";
    start_search(app, frame);
    EXPECT_FALSE(app.search_task.has_value()) << c.locations;
    EXPECT_NE(app.status_text, "before") << c.locations;
    EXPECT_NE(app.status_text, "Searching...") << c.locations;
    if (!c.status.empty()) {
      EXPECT_EQ(app.status_text, c.status);
    }
    EXPECT_EQ(app.form.locations_text, c.locations);
    EXPECT_EQ(app.results, earlier);
    EXPECT_EQ(app.history.roots_history.size(), 1u);
  }
}

// While an export runs, start_search does nothing: the status stays and no history is written.
TEST_F(SearchFixture, NothingStartsWhileAJobRuns) {
  auto [tx, rx] = make_channel<ExportOutcome>(0);
  app.export_task.emplace(std::move(rx), nullptr);
  app.status_text = "Exporting";
  start_search(app, frame);
  EXPECT_EQ(app.status_text, "Exporting");
  EXPECT_FALSE(app.search_task.has_value());
  EXPECT_TRUE(app.history.roots_history.empty());
}

// With both XDG_CONFIG_HOME and HOME unset, saving the history fails. The search still starts, and
// the failure is appended to the status.
TEST_F(SearchFixture, HistoryThatCannotBeSavedLeavesTheSearchRunning) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  start_search(app, frame);
  EXPECT_TRUE(app.search_task.has_value());
  EXPECT_EQ(app.status_text, "Searching... (history could not be saved: APPDATA is not available)");
  EXPECT_EQ(app.history.roots_history.size(), 1u);
  run_to_end(app);
  EXPECT_EQ(app.status_text, "Search completed.");
}

TEST_F(SearchFixture, StopRaisesTheFlagAndEndsCancelled) {
  // With no search running, stop_search leaves the flag lowered and the status unchanged.
  stop_search(app);  // nothing runs: nothing changes
  EXPECT_FALSE(*app.cancel_flag);
  EXPECT_EQ(app.status_text, READY_STATUS);

  start_search(app, frame);
  stop_search(app);
  EXPECT_TRUE(*app.cancel_flag);
  EXPECT_EQ(app.status_text, "Stopping...");
  run_to_end(app);
  EXPECT_FALSE(app.search_task.has_value());
  // The tiny tree may be walked before the flag is seen; either ending is a proper one.
  EXPECT_TRUE(app.status_text == "Search stopped (partial results)." || app.status_text == "Search completed.")
      << app.status_text;
}

}  // namespace
}  // namespace quarvex
