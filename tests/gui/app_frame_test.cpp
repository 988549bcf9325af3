#include "gui/app_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/row_order.h"
#include "gui/app.h"
#include "gui/frame/window_theme.h"
#include "gui/results/view.h"
#include "support/gui_test_support.h"

#include <imgui_internal.h>

namespace quarvex {
namespace {

using test_support::HeadlessImGui;
using test_support::RecordingFrame;

ResultRow file_row(std::string name, std::string location = "/data", std::uint64_t size = 1) {
  return ResultRow(name, location, location + "/" + name, false, size, FILETIME_UNIX_EPOCH);
}

SearchProgress progress_of(std::uint64_t scanned, bool cancelled = false) {
  SearchProgress p;
  p.counters.scanned = scanned;
  p.counters.matches = scanned;
  p.elapsed.seconds = scanned;
  p.cancelled = cancelled;
  return p;
}

SearchEvent batch_of(std::vector<ResultRow> rows, std::uint64_t scanned = 0) {
  return SearchBatch{progress_of(scanned), std::move(rows), {}};
}

// An app whose search channel the test feeds by hand (unbounded, so the test never blocks).
struct FedSearch {
  SearchApp app = new_search_app("/data", true);
  Sender<SearchEvent> sender;

  FedSearch() {
    auto [tx, rx] = make_channel<SearchEvent>(0);
    sender = std::move(tx);
    app.search_task.emplace(std::move(rx), app.cancel_flag);
    app.status_text = "Searching...";
    // These tests count the events each frame takes; a loaded machine must not cut a frame short.
    app.intake_budget = std::chrono::hours(1);
  }
  void send(SearchEvent event) { ASSERT_TRUE(sender.send(std::move(event))); }
};

TEST(EventIntake, SixteenBatchesAFrameAndTheCompletionOnlyInAShorterFrame) {
  FedSearch s;
  for (int i = 0; i < 20; ++i) s.send(batch_of({file_row("f" + std::to_string(i))}, i + 1));
  s.send(SearchCompleted{progress_of(99), std::nullopt});

  EXPECT_TRUE(drain_search_events(s.app));  // stopped at the cap: more may wait
  EXPECT_EQ(s.app.results->size(), 16u);
  EXPECT_EQ(s.app.progress.counters.scanned, 16u);
  EXPECT_TRUE(s.app.search_task.has_value());
  EXPECT_EQ(s.app.status_text, "Searching...");

  EXPECT_FALSE(drain_search_events(s.app));
  EXPECT_EQ(s.app.results->size(), 20u);
  EXPECT_FALSE(s.app.search_task.has_value());
  EXPECT_EQ(s.app.status_text, "Search completed.");
  EXPECT_EQ(s.app.progress.counters.scanned, 99u);
}

TEST(EventIntake, CompletionBehindExactlySixteenBatchesWaitsForTheNextFrame) {
  FedSearch s;
  for (int i = 0; i < 16; ++i) s.send(batch_of({}, i + 1));
  s.send(SearchCompleted{progress_of(50), std::nullopt});
  drain_search_events(s.app);
  EXPECT_TRUE(s.app.search_task.has_value());
  EXPECT_EQ(s.app.progress.counters.scanned, 16u);
  drain_search_events(s.app);
  EXPECT_FALSE(s.app.search_task.has_value());
}

// With its time already spent (a frame that came late on a crowded machine, or one that answers
// input), a call still takes one batch and no more, so that the rows move on and nothing is lost.
TEST(EventIntake, SpentBudgetTakesOneBatchPerCall) {
  for (const bool answering_input : {false, true}) {
    FedSearch s;
    s.app.intake_budget = std::chrono::nanoseconds(0);
    for (int i = 0; i < 5; ++i) s.send(batch_of({file_row("f" + std::to_string(4 - i))}, i + 1));
    s.send(SearchCompleted{progress_of(9), std::nullopt});
    for (std::size_t taken = 1; taken <= 5; ++taken) {
      EXPECT_TRUE(drain_search_events(s.app, answering_input));
      EXPECT_EQ(s.app.results->size(), taken);
      EXPECT_EQ(s.app.view.order.size(), taken);
    }
    EXPECT_FALSE(drain_search_events(s.app, answering_input));
    EXPECT_FALSE(s.app.search_task.has_value());
    EXPECT_EQ(s.app.view.order.indices(), (std::vector<std::size_t>{4, 3, 2, 1, 0}));
  }
}

TEST(EventIntake, FinalStatusPriority) {
  struct Case {
    std::optional<std::string> message;
    bool cancelled;
    std::string status;
  };
  for (const Case& c : {Case{std::nullopt, false, "Search completed."},
                        Case{std::nullopt, true, "Search stopped (partial results)."},
                        Case{"Search location does not exist: /x", true, "Search location does not exist: /x"}}) {
    FedSearch s;
    s.send(SearchCompleted{progress_of(3, c.cancelled), c.message});
    drain_search_events(s.app);
    EXPECT_EQ(s.app.status_text, c.status);
    EXPECT_EQ(s.app.progress.cancelled, c.cancelled);
  }
}

TEST(EventIntake, WorkerGoneWithoutCompletionKeepsRowsAndCounters) {
  FedSearch s;
  s.send(batch_of({file_row("a"), file_row("b")}, 7));
  s.sender.close();
  drain_search_events(s.app);
  EXPECT_EQ(s.app.status_text, "Search worker ended unexpectedly; results may be incomplete.");
  EXPECT_FALSE(s.app.search_task.has_value());
  EXPECT_EQ(s.app.results->size(), 2u);
  EXPECT_EQ(s.app.view.order.size(), 2u);
  EXPECT_EQ(s.app.progress.counters.scanned, 7u);
}

TEST(EventIntake, FilterKeyIsTrimmedAndFullyLowerCased) {
  EXPECT_EQ(in_result_filter_key("  \u00A0\u00C4Bc\u3000 "), "\u00E4bc");
  EXPECT_EQ(in_result_filter_key("\u0130"), "i\u0307");  // full mapping, no Turkish rule
  EXPECT_EQ(in_result_filter_key(" \t "), "");
}

TEST(EventIntake, RowsFailingTheFilterKeepTheirKeysAndPlaces) {
  FedSearch s;
  s.app.view.filter_text = " \u00C4PFEL ";
  s.send(batch_of({file_row("zz.txt"), file_row("\u00E4pfel.txt"), file_row("other"),
                   file_row("Gr\u00FCne \u00C4pfel")}));
  drain_search_events(s.app);
  ASSERT_EQ(s.app.results->size(), 4u);
  EXPECT_EQ(s.app.view.keys.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.app.view.keys[i], row_filter_keys((*s.app.results)[i]));
  // By name ascending: "grüne äpfel" before "äpfel.txt".
  EXPECT_EQ(s.app.view.order.indices(), (std::vector<std::size_t>{3, 1}));

  // New rows that all fail the filter: results grow, the view stays.
  s.send(batch_of({file_row("nothing")}));
  drain_search_events(s.app);
  EXPECT_EQ(s.app.results->size(), 5u);
  EXPECT_EQ(s.app.view.order.indices(), (std::vector<std::size_t>{3, 1}));
}

TEST(EventIntake, BlankFilterPassesEveryRowAndEmptyBatchOnlyCounts) {
  FedSearch s;
  s.app.view.filter_text = "  ";
  s.send(batch_of({file_row("b"), file_row("a")}, 2));
  drain_search_events(s.app);
  EXPECT_EQ(s.app.view.order.indices(), (std::vector<std::size_t>{1, 0}));
  s.send(batch_of({}, 9));
  drain_search_events(s.app);
  EXPECT_EQ(s.app.view.order.indices(), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(s.app.results->size(), 2u);
  EXPECT_EQ(s.app.progress.counters.scanned, 9u);
}

// Rows arriving over many frames end in exactly the order a full sort would give.
TEST(EventIntake, MergedViewMatchesTheRowOrderForEveryColumn) {
  for (SortColumn column : {SortColumn::Name, SortColumn::Type, SortColumn::Location, SortColumn::Size,
                            SortColumn::Modified}) {
    for (bool ascending : {true, false}) {
      FedSearch s;
      s.app.view.sort_column = column;
      s.app.view.sort_ascending = ascending;
      std::mt19937 random(7);
      const char* exts[] = {".txt", ".LOG", "", ".md"};
      for (int frame = 0; frame < 6; ++frame) {
        for (int b = 0; b < 5; ++b) {
          std::vector<ResultRow> rows;
          for (int r = 0; r < 9; ++r) {
            ResultRow row = file_row("n" + std::to_string(random() % 13) + exts[random() % 4],
                                     "/loc" + std::to_string(random() % 3), random() % 5);
            if (random() % 4 == 0) row.size.reset();
            if (random() % 5 == 0) row.is_dir = true;
            rows.push_back(std::move(row));
          }
          s.send(batch_of(std::move(rows)));
        }
        drain_search_events(s.app);
      }
      std::vector<std::size_t> expected(s.app.results->size());
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
      sort_row_indices(expected, ascending, column, *s.app.results, s.app.view.keys);
      EXPECT_EQ(s.app.view.order.indices(), expected) << static_cast<int>(column) << ascending;
    }
  }
}

// While rows arrive, the in-result filter decides which enter the view, the view stays the full
// sort of the passing rows, and the selection (a row index) keeps naming the same row.
TEST(EventIntake, FilterAndSelectionHoldWhileManyBatchesArrive) {
  FedSearch s;
  s.app.view.filter_text = "Keep";
  s.app.view.sort_column = SortColumn::Size;
  s.app.view.sort_ascending = false;
  std::mt19937 random(5);
  std::vector<std::size_t> passing;
  std::size_t next = 0;
  std::optional<ResultRow> selected_row;
  for (int frame = 0; frame < 40; ++frame) {
    for (int b = 0; b < 16; ++b) {
      std::vector<ResultRow> rows;
      for (int r = 0; r < 20; ++r, ++next) {
        const bool keep = random() % 3 != 0;
        if (keep) passing.push_back(next);
        rows.push_back(file_row((keep ? "keep-" : "drop-") + std::to_string(random() % 50), "/l", random() % 9));
      }
      s.send(batch_of(std::move(rows)));
    }
    drain_search_events(s.app);
    if (frame == 3) {
      s.app.view.selection = s.app.view.order[17];
      selected_row = (*s.app.results)[*s.app.view.selection];
    }
  }
  drain_search_events(s.app);
  ASSERT_EQ(s.app.results->size(), next);
  sort_row_indices(passing, false, SortColumn::Size, *s.app.results, s.app.view.keys);
  EXPECT_EQ(s.app.view.order.indices(), passing);
  ASSERT_TRUE(selected_row && s.app.view.selection);
  EXPECT_EQ((*s.app.results)[*s.app.view.selection], *selected_row) << "the selection names the same row";
  EXPECT_TRUE(selected_row->name().starts_with("keep-"));
}

TEST(EventIntake, SharedResultsAreCopiedBeforeNewRowsArrive) {
  FedSearch s;
  s.send(batch_of({file_row("a")}));
  drain_search_events(s.app);
  SharedResults held_by_export = s.app.results;
  s.send(batch_of({file_row("b"), file_row("c")}));
  drain_search_events(s.app);
  EXPECT_EQ(held_by_export->size(), 1u);
  EXPECT_EQ(s.app.results->size(), 3u);
  EXPECT_NE(held_by_export.get(), s.app.results.get());
  EXPECT_EQ((*s.app.results)[0], (*held_by_export)[0]);
}

TEST(ExportOutcomeIntake, OneOutcomeBecomesTheStatus) {
  struct Case {
    std::optional<ExportOutcome> outcome;  // none: the worker went without sending
    std::string status;
  };
  std::vector<Case> cases;
  cases.push_back({ExportOutcome{ExportWritten{"/out/r.csv", 3}}, "Exported 3 items to /out/r.csv"});
  cases.push_back({ExportOutcome{ExportFailed{"disk full"}}, "Export failed: disk full"});
  // No desktop toolkit runs in this test, so the clipboard refuses.
  cases.push_back({ExportOutcome{ExportClipboard{"text", 2}},
                   "Could not access the clipboard. Try exporting to a file."});
  cases.push_back({std::nullopt, "Export failed: Export worker ended unexpectedly."});
  for (Case& c : cases) {
    SearchApp app = new_search_app("/data", true);
    auto [tx, rx] = make_channel<ExportOutcome>(0);
    app.export_task.emplace(std::move(rx), nullptr);
    poll_export_outcome(app);  // nothing waiting yet
    EXPECT_TRUE(app.export_task.has_value());
    EXPECT_EQ(app.status_text, READY_STATUS);
    if (c.outcome) {
      ASSERT_TRUE(tx.send(std::move(*c.outcome)));
    } else {
      tx.close();
    }
    poll_export_outcome(app);
    EXPECT_FALSE(app.export_task.has_value());
    EXPECT_EQ(app.status_text, c.status);
  }
}

TEST(UpdateFrame, BusyRepaintOnlyWhileAJobRuns) {
  HeadlessImGui ui;
  apply_theme(true);
  RecordingFrame frame;
  FedSearch s;

  ui.frame([&] { update_frame(s.app, frame); });
  EXPECT_EQ(frame.timed_repaints, (std::vector<std::chrono::milliseconds>{BUSY_REPAINT_MS}));

  // The frame that takes the completion asks for none and shows the final status.
  s.send(SearchCompleted{progress_of(1), std::nullopt});
  frame.timed_repaints.clear();
  ui.frame([&] { update_frame(s.app, frame); });
  EXPECT_TRUE(frame.timed_repaints.empty());
  EXPECT_EQ(s.app.status_text, "Search completed.");

  // Idle: nothing timed, no child window.
  ui.frame([&] { update_frame(s.app, frame); });
  EXPECT_TRUE(frame.timed_repaints.empty());
  EXPECT_TRUE(frame.child_titles.empty());

  // An export alone keeps the window busy too.
  auto [tx, rx] = make_channel<ExportOutcome>(0);
  s.app.export_task.emplace(std::move(rx), nullptr);
  ui.frame([&] { update_frame(s.app, frame); });
  EXPECT_EQ(frame.timed_repaints, (std::vector<std::chrono::milliseconds>{BUSY_REPAINT_MS}));
}

TEST(UpdateFrame, AFrameLeavingEventsBehindAsksForTheNextFrameAtOnce) {
  HeadlessImGui ui;
  apply_theme(true);
  RecordingFrame frame;
  FedSearch s;
  for (int i = 0; i < 20; ++i) s.send(batch_of({file_row("f" + std::to_string(i))}, i + 1));
  s.send(SearchCompleted{progress_of(99), std::nullopt});

  ui.frame([&] { update_frame(s.app, frame); });  // 16 of 20 batches
  EXPECT_EQ(frame.catch_up_requests, 1);
  ui.frame([&] { update_frame(s.app, frame); });  // the rest and the completion
  ui.frame([&] { update_frame(s.app, frame); });  // idle
  EXPECT_EQ(frame.catch_up_requests, 1);
  EXPECT_EQ(s.app.results->size(), 20u);
  EXPECT_EQ(s.app.status_text, "Search completed.");
}

TEST(UpdateFrame, CatchUpFramesTakeRowsWithoutDrawingAndEndInAWholeFrame) {
  HeadlessImGui ui;
  apply_theme(true);
  RecordingFrame frame;
  FedSearch s;
  for (int i = 0; i < 20; ++i) s.send(batch_of({file_row("f" + std::to_string(i))}, i + 1));

  // The same share a whole frame takes, with nothing drawn: no toolkit frame is open.
  catch_up_frame(s.app, frame);
  EXPECT_EQ(s.app.results->size(), 16u);
  EXPECT_EQ(frame.catch_up_requests, 1);
  EXPECT_EQ(frame.repaints, 0);

  // Taken up while the search runs: the next rows wake the next one, and a whole frame comes
  // within the busy interval at the latest.
  catch_up_frame(s.app, frame);
  EXPECT_EQ(s.app.results->size(), 20u);
  EXPECT_EQ(frame.catch_up_requests, 1);
  EXPECT_EQ(frame.catch_up_on_wake_requests, 1);
  EXPECT_EQ(frame.timed_repaints.back(), BUSY_REPAINT_MS);
  EXPECT_EQ(frame.repaints, 0);
  // A whole frame that takes everything there is waits for the next rows the same way.
  ui.frame([&] { update_frame(s.app, frame); });
  EXPECT_EQ(frame.catch_up_on_wake_requests, 2);

  // The search ends in a catch-up frame: a whole frame shows how, and nothing more is asked.
  s.send(SearchCompleted{progress_of(99), std::nullopt});
  const int repaints_before = frame.repaints;
  catch_up_frame(s.app, frame);
  EXPECT_EQ(s.app.status_text, "Search completed.");
  EXPECT_EQ(frame.repaints, repaints_before + 1);
  EXPECT_EQ(frame.catch_up_on_wake_requests, 2);
  EXPECT_EQ(s.app.view.order.size(), 20u);
}

TEST(UpdateFrame, PanelSeparatorsLieUnderTooltips) {
  HeadlessImGui ui;
  apply_theme(true);
  RecordingFrame frame;
  SearchApp app = new_search_app("/data", true);
  ImGui::GetIO().MousePos = ImVec2(250, 62);  // on Open, just above the top panel's lower edge
  for (int i = 0; i < 3; ++i) ui.frame([&] { update_frame(app, frame); });
  ASSERT_NE(ImGui::FindWindowByName("##Tooltip_00"), nullptr);
  // Tooltips are windows: whatever sits on the foreground list would be painted across them.
  EXPECT_EQ(ImGui::GetForegroundDrawList()->VtxBuffer.Size, 0);
}

TEST(UpdateFrame, PreviewIsPolledHostedAndClosedConfirmationCleared) {
  HeadlessImGui ui;
  apply_theme(true);
  RecordingFrame frame;
  SearchApp app = new_search_app("/data", true);
  app.windows.confirm_reset = true;  // left over from a closed Settings window

  PreviewState preview;
  preview.path = "/data/a.txt";
  preview.find_applied.enabled = true;
  auto [tx, rx] = make_channel<PreviewLoadResult>(0);
  CancelFlag load_flag = make_cancel_flag();
  preview.load_job.emplace(std::move(rx), load_flag);
  app.preview = std::move(preview);

  ui.frame([&] { update_frame(app, frame); });
  EXPECT_FALSE(app.windows.confirm_reset);
  EXPECT_EQ(frame.child_titles, (std::vector<std::string>{"Quarvex - File Preview"}));
  EXPECT_EQ(frame.timed_repaints.back(), std::chrono::milliseconds(50));

  ASSERT_TRUE(tx.send(PreviewLoaded{PreviewDocument{}}));
  ui.frame([&] { update_frame(app, frame); });
  ASSERT_TRUE(app.preview.has_value());
  EXPECT_FALSE(app.preview->load_job.has_value());
  EXPECT_TRUE(app.preview->document.has_value());
  EXPECT_EQ(app.preview->message, "No matching text found in the current file.");
  EXPECT_TRUE(*load_flag);  // the finished job's handle was torn down
}

}  // namespace
}  // namespace quarvex
