#include "gui/windows/export_window.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/export_file.h"
#include "gui/app_frame.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::RecordingFrame;
using test_support::TempFolder;

ResultRow row_at(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return ResultRow(path.substr(slash + 1), path.substr(0, slash), path, false, 5, FILETIME_UNIX_EPOCH);
}

// Names in a folder, sorted: a temporary file left behind shows here.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(ExportDestination, AResultsOwnPathIsRefusedInAnySpelling) {
  std::vector<ResultRow> rows = {row_at("/data/report.html"), row_at("/data/sub/notes.txt")};
  struct Case {
    std::string destination;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"/data/report.html", true},       {"/data//report.html", true},   {"/data/./report.html", true},
      {"/data/sub/notes.txt/", true},    {"/data/Report.html", false},   {"/data/report.htm", false},
      {"/data/sub", false},              {"/other/report.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(destination_is_result(c.destination, rows), c.refused) << c.destination;
}

// The same file reached by another path: through a link to its folder (also a chain of links),
// as a hard link of another name, or a name not yet there in a linked folder where a result was.
// Other files of the same size or in the same folder are no results.
TEST(ExportDestination, AResultReachedThroughALinkOrAsAHardLinkIsRefused) {
  TempFolder dir;
  const std::string a = dir.file("fix/=cmd.txt", "hello"), b = dir.file("fix/b.txt", "hello");
  dir.file("copy.txt", "hello");
  dir.folder("other");
  ASSERT_EQ(symlink("fix", (dir.path() + "/fixlink").c_str()), 0);
  ASSERT_EQ(symlink("fixlink", (dir.path() + "/fixlink2").c_str()), 0);
  ASSERT_EQ(link(b.c_str(), (dir.path() + "/other/hard.txt").c_str()), 0);
  ASSERT_EQ(symlink("fix/b.txt", (dir.path() + "/to-b.txt").c_str()), 0);
  // The last row's file is gone since the search.
  const std::vector<ResultRow> rows = {row_at(a), row_at(b), row_at(dir.path() + "/fix/gone.txt")};
  struct Case {
    const char* why;
    std::string destination;
    bool refused;
  };
  const std::string at = dir.path();
  const Case cases[] = {
      {"through a link to the folder", at + "/fixlink/=cmd.txt", true},
      {"through a chain of links", at + "/fixlink2/=cmd.txt", true},
      {"through a link, then ..", at + "/fixlink/../fix/b.txt", true},
      {"a hard link of another name", at + "/other/hard.txt", true},
      {"a result's name not there any more, in a linked folder", at + "/fixlink/gone.txt", true},
      {"another name in the linked folder", at + "/fixlink/new.txt", false},
      {"a copy of the same size", at + "/copy.txt", false},
      {"a link to a result (the export replaces the link)", at + "/to-b.txt", false},
      {"a name in a folder that does not exist", at + "/nowhere/=cmd.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(destination_is_result(c.destination, rows), c.refused) << c.why;
}

TEST(ExportDestination, TheFormatsExtensionIsAddedOnlyToANameWithoutOne) {
  const TempFolder dir;
  const std::string taken = dir.file("taken.html", "old");
  struct Case {
    std::string chosen;
    ExportFormat format;
    std::optional<std::string> destination;  // none: refused as existing
  };
  const std::string d = dir.path();
  const std::vector<Case> cases = {
      {d + "/report", ExportFormat::Html, d + "/report.html"},
      {d + "/report.txt", ExportFormat::Html, d + "/report.txt"},
      {d + "/report.", ExportFormat::Csv, d + "/report."},
      {d + "/.hidden", ExportFormat::Json, d + "/.hidden.json"},
      {d + "/dotted.folder/report", ExportFormat::Txt, d + "/dotted.folder/report.txt"},
      {d + "/taken", ExportFormat::Html, std::nullopt},
      {d + "/taken.html", ExportFormat::Html, d + "/taken.html"},  // the dialog confirmed this one
  };
  for (const Case& c : cases) {
    const Result<std::string> got = export_destination_for(c.chosen, c.format);
    if (c.destination) {
      ASSERT_TRUE(got.ok()) << c.chosen;
      EXPECT_EQ(*got, *c.destination);
    } else {
      ASSERT_FALSE(got.ok()) << c.chosen;
      EXPECT_EQ(got.error(), EXPORT_DESTINATION_EXISTS);
    }
  }
}

TEST(ExportFormats, WindowOrderLabelsAndExtensions) {
  std::vector<std::string> labels;
  for (const ExportFormatInfo& info : EXPORT_FORMATS) labels.emplace_back(info.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"TXT (tab-separated)", "CSV (delimited)", "JSON", "HTML report",
                                              "Clipboard (tab-separated)"}));
  EXPECT_EQ(export_format_info(ExportFormat::Csv).extension, "csv");
  EXPECT_EQ(export_format_info(ExportFormat::Html).extension, "html");
  EXPECT_EQ(export_format_info(ExportFormat::Clipboard).extension, "");
}

// An app with three rows in the view (the view in reverse order) and a fourth row the filter hides.
class ExportStart : public ::testing::Test {
 protected:
  void SetUp() override {
    app = new_search_app(dir.path(), true);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "hidden.txt"}) {
      app.results->push_back(row_at(dir.file(std::string("data/") + name, "hello")));
    }
    test_support::set_view(app, {0, 1, 2}, false);  // c, b, a
    app.windows.export_open = true;
  }

  // Presses start with `chooser` standing in for the save dialog, then takes the outcome.
  void export_with(ExportFormat format, const ExportDestinationChooser& chooser) {
    app.export_format = format;
    ExportPresses presses;
    presses.start = true;
    start_export(app, frame, presses, can_export(app), chooser);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (app.export_task && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
      poll_export_outcome(app);
    }
  }
  static ExportDestinationChooser choosing(std::string path) {
    return [path](ExportFormat) -> SaveDialogAnswer { return std::optional<std::string>(path); };
  }

  TempFolder dir;
  SearchApp app;
  RecordingFrame frame;
};

TEST_F(ExportStart, AFileIsWrittenInViewOrderAndReported) {
  const std::string out = dir.path() + "/out";
  export_with(ExportFormat::Csv, choosing(out));
  EXPECT_FALSE(app.windows.export_open);
  EXPECT_EQ(app.status_text, "Exported 3 items to " + out + ".csv");
  // The same bytes the engine writes for that view.
  const std::string expected_path = dir.path() + "/expected.csv";
  ASSERT_TRUE(export_to_file(expected_path, ExportFormat::Csv, resolve_delimiter(CsvDelimiter::Auto), *app.results,
                             {2, 1, 0}).ok());
  EXPECT_EQ(read_file(out + ".csv"), read_file(expected_path));
}

TEST_F(ExportStart, PressesCloseTheWindowAndOnlyAnAllowedStartExports) {
  int asked = 0;
  const ExportDestinationChooser counting = [&](ExportFormat) -> SaveDialogAnswer {
    ++asked;
    return std::optional<std::string>();
  };
  for (const auto& [presses, could] : {std::pair{ExportPresses{false, true, false}, true},
                                       std::pair{ExportPresses{false, false, true}, true},
                                       std::pair{ExportPresses{true, false, false}, false}}) {
    app.windows.export_open = true;
    start_export(app, frame, presses, could, counting);
    EXPECT_FALSE(app.windows.export_open);
  }
  // A search started since the window was drawn: nothing starts either.
  auto [tx, rx] = make_channel<SearchEvent>(0);
  app.search_task.emplace(std::move(rx), app.cancel_flag);
  start_export(app, frame, ExportPresses{true, false, false}, true, counting);
  app.search_task.reset();
  // Nothing pressed keeps the window open.
  app.windows.export_open = true;
  start_export(app, frame, ExportPresses{}, true, counting);
  EXPECT_TRUE(app.windows.export_open);
  // The dialog cancelled: no export, no message.
  start_export(app, frame, ExportPresses{true, false, false}, true, counting);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(app.export_task.has_value());
  EXPECT_EQ(app.status_text, READY_STATUS);
  // No dialog could open: its message.
  start_export(app, frame, ExportPresses{true, false, false}, true,
               [](ExportFormat) -> SaveDialogAnswer { return fail("no dialog"); });
  EXPECT_EQ(app.status_text, "no dialog");
}

TEST_F(ExportStart, FailuresAreReportedAndChangeNothingOnDisk) {
  // An existing extended name the user never confirmed.
  dir.file("taken.json", "old");
  export_with(ExportFormat::Json, choosing(dir.path() + "/taken"));
  EXPECT_EQ(app.status_text, EXPORT_DESTINATION_EXISTS);
  EXPECT_EQ(read_file(dir.path() + "/taken.json"), "old");

  // A result's own path, also one the in-result filter hides; the file is not touched.
  const std::string hidden((*app.results)[3].full_path());
  export_with(ExportFormat::Txt, choosing(fs::path(hidden).parent_path().string() + "//hidden.txt"));
  EXPECT_EQ(app.status_text, "Export failed: Choose an export destination that is not a search result.");
  EXPECT_EQ(read_file(hidden), "hello");

  // The same through a link to the results' folder and as a hard link: refused before anything
  // is written.
  ASSERT_EQ(symlink("data", (dir.path() + "/datalink").c_str()), 0);
  const std::string first((*app.results)[0].full_path());
  ASSERT_EQ(link(first.c_str(), (dir.path() + "/hard.txt").c_str()), 0);
  for (const std::string& destination : {dir.path() + "/datalink/hidden.txt", dir.path() + "/hard.txt"}) {
    export_with(ExportFormat::Txt, choosing(destination));
    EXPECT_EQ(app.status_text, "Export failed: Choose an export destination that is not a search result.") << destination;
  }
  EXPECT_EQ(read_file(hidden), "hello");
  EXPECT_EQ(read_file(first), "hello");
  ASSERT_TRUE(fs::remove(dir.path() + "/datalink") && fs::remove(dir.path() + "/hard.txt"));

  // A folder: the rename fails, the folder stays, no temporary file is left.
  const std::string folder = dir.folder("target.csv");
  export_with(ExportFormat::Csv, choosing(folder));
  EXPECT_EQ(app.status_text.rfind("Export failed: ", 0), 0u) << app.status_text;
  EXPECT_NE(app.status_text.find(" (os error "), std::string::npos) << app.status_text;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data", "taken.json", "target.csv"}))
      << "only what the test made";
}

TEST_F(ExportStart, AnUnwritableFolderOrAFullDiskKeepTheOldFile) {
  const fs::path locked = dir.folder("locked");
  dir.file("locked/out.txt", "old content");
  if (run("chattr +i '" + locked.string() + "'")) {
    export_with(ExportFormat::Txt, choosing((locked / "out.txt").string()));
    run("chattr -i '" + locked.string() + "'");
    EXPECT_EQ(app.status_text.rfind("Export failed: ", 0), 0u) << app.status_text;
    EXPECT_EQ(read_file(locked / "out.txt"), "old content");
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"out.txt"});
  }
  const fs::path small = dir.folder("small");
  if (!run("mount -t tmpfs -o size=16k tmpfs '" + small.string() + "'")) GTEST_SKIP() << "no tmpfs mount here";
  dir.file("small/out.txt", "old content");
  // Far more than 16 KiB of rows.
  std::vector<std::size_t> view = app.view.order.indices();
  for (int i = 0; i < 400; ++i) {
    app.results->push_back(row_at("/data/" + std::string(100, 'n') + std::to_string(i)));
    view.push_back(app.results->size() - 1);
  }
  test_support::set_view(app, std::move(view));
  export_with(ExportFormat::Txt, choosing((small / "out.txt").string()));
  const std::string old = read_file(small / "out.txt");
  const std::vector<std::string> left = names_in(small);
  run("umount '" + small.string() + "'");
  EXPECT_EQ(app.status_text, "Export failed: No space left on device (os error 28)");
  EXPECT_EQ(old, "old content");
  EXPECT_EQ(left, std::vector<std::string>{"out.txt"});
}

TEST_F(ExportStart, TheClipboardJobSharesTheRowsAndKeepsItsCount) {
  app.export_format = ExportFormat::Clipboard;
  int asked = 0;
  start_export(app, frame, ExportPresses{true, false, false}, true, [&](ExportFormat) -> SaveDialogAnswer {
    ++asked;
    return std::optional<std::string>();
  });
  EXPECT_EQ(asked, 0) << "no dialog for the clipboard";
  ASSERT_TRUE(app.export_task.has_value());
  EXPECT_EQ(app.status_text, "Exporting 3 items...");
  // While it runs, neither a search nor a second export starts.
  EXPECT_FALSE(can_export(app));
  // The view changes before the outcome is taken: the job's own copy counts.
  test_support::set_view(app, {0});
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (app.export_task && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
    poll_export_outcome(app);
  }
  // No desktop toolkit runs here, so the clipboard refuses the text.
  EXPECT_EQ(app.status_text, "Could not access the clipboard. Try exporting to a file.");

  // The worker's own outcome for the same job.
  ExportJob job;
  job.results = app.results;
  job.view_order = {2, 1, 0};
  job.item_count = 3;
  const ExportOutcome outcome = export_outcome(job);
  const auto* clipboard = std::get_if<ExportClipboard>(&outcome);
  ASSERT_NE(clipboard, nullptr);
  EXPECT_EQ(clipboard->item_count, 3u);
  EXPECT_EQ(clipboard->text, *export_clipboard_text(*app.results, {2, 1, 0}));
  // The application object letting go of the rows leaves the job's share whole.
  const auto held = job.results;
  app = new_search_app("/", true);
  EXPECT_EQ(held->size(), 4u);
}

TEST(ExportWorker, EndsWithOneMessageAndARepaint) {
  auto [tx, rx] = make_channel<ExportOutcome>(0);
  int repaints = 0;
  ExportJob job;
  job.results = std::make_shared<ResultRows>();
  job.view_order = {7};  // no such row
  job.outcome_sender = std::move(tx);
  job.repaint = [&] { ++repaints; };
  run_export_worker(std::move(job));
  ExportOutcome outcome;
  ASSERT_EQ(rx.try_recv(outcome), RecvStatus::Value);
  EXPECT_EQ(std::get<ExportFailed>(outcome).message, "Invalid result index");
  EXPECT_EQ(rx.try_recv(outcome), RecvStatus::Disconnected);
  EXPECT_EQ(repaints, 1);
}

}  // namespace
}  // namespace quarvex
