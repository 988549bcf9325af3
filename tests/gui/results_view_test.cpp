/*
 * Tests the result view's background view jobs and the rule deciding when a new filter narrows an
 * old one. ViewHarness puts rows straight into both app.results and app.view.keys, and sets the
 * view so that every rebuild or resort runs through a job. A test sets the view's filter or sort
 * fields, calls rebuild_result_view or resort_result_view, then drives poll_view_job as frames
 * would until the job ends. Each outcome is checked against a view made from scratch: every row
 * filtered by row_matches_filter, then ordered by sort_row_indices.
 */
#include "gui/results/view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gui/app.h"
#include "support/gui_test_support.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

// Builds a row whose full path is location, a slash and name; a directory gets no size whatever
// size is passed, so callers can pass sizes freely.
ResultRow row_of(std::string name, std::string location, std::optional<std::uint64_t> size,
                 std::optional<FileTime> modified, bool dir = false) {
  ResultRow row(name, location, location + "/" + name, dir, dir ? std::nullopt : size, modified);
  return row;
}

// An app holding rows of a finished search, its view made with no filter, and whose views are
// always made by a view job.
struct ViewHarness {
  ViewHarness() {
    app.results = std::make_shared<ResultRows>();
    app.view.job_min_rows = 0;
  }
  // Index i in keys and in results names the same row, which sort_row_indices depends on when
  // given both. The key copy is pushed first because the move that follows leaves row unusable.
  void add(ResultRow row) {
    app.view.keys.push_back(row);
    app.results->push_back(std::move(row));
  }
  // Puts every row index, 0 to size-1, into the order under the current sort, giving the
  // unfiltered view that later jobs start from.
  void show_all() {
    std::vector<std::size_t> all(app.results->size());
    std::iota(all.begin(), all.end(), 0);
    app.view.order.assign(std::move(all), app.view.sort_ascending, app.view.sort_column, *app.results, app.view.keys);
  }
  // Polls as frames do until no job is left; a generous guard, not a time being measured.
  void settle() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Keeps polling while after_orders is set as well as while a job exists, so a finished job
    // with more ordering queued behind it still counts as unsettled.
    while ((app.view.job || app.view.after_orders) && std::chrono::steady_clock::now() < give_up) {
      poll_view_job(app.view, app.results, search_running(app), frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A failed ASSERT here leaves only settle, not the test, but the failure is still recorded
    // against the test.
    ASSERT_FALSE(app.view.job.has_value()) << "the view job never ended";
    ASSERT_FALSE(app.view.after_orders);
  }
  // What the view must be: the passing rows sorted by compare_rows, found order for ties.
  std::vector<std::size_t> expected_view() const {
    // Uses the requested filter settings, not the shown ones, so this is the view a settled job
    // must end with.
    const std::string key = in_result_filter_key(app.view.filter_text);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < app.results->size(); ++i) {
      if (row_matches_filter((*app.results)[i], key, app.view.filter_names_only, app.view.filter_exact)) out.push_back(i);
    }
    sort_row_indices(out, app.view.sort_ascending, app.view.sort_column, *app.results, app.view.keys);
    return out;
  }

  SearchApp app;
  test_support::RecordingFrame frame;
};

TEST(FilterNarrows, OnlyWhenEveryRowPassingTheNewFilterPassedTheOldOne) {
  struct Case {
    const char* why;
    FilterSettings from;
    FilterSettings to;
    bool narrows;
  };
  // Example: going from key "fil" to "file" narrows, because any name holding "file" holds "fil".
  // Keeping exact on while going from "ab" to "abc" does not narrow, because no row matching
  // exactly "abc" matched exactly "ab".
  const std::vector<Case> cases = {
      {"from no filter", {"", true, false}, {"x", false, false}, true},
      {"a longer key holding the old one", {"fil", true, false}, {"file", true, false}, true},
      {"a key in the middle of the new one", {"il", false, false}, {"file", false, false}, true},
      {"a shorter key widens", {"file", true, false}, {"fil", true, false}, false},
      {"an unrelated key", {"abc", true, false}, {"abd", true, false}, false},
      {"names only turned on narrows", {"x", false, false}, {"x", true, false}, true},
      {"names only turned off widens", {"x", true, false}, {"x", false, false}, false},
      {"exact turned on narrows", {"x", false, false}, {"x", true, true}, true},
      {"exact on a longer key narrows", {"x", true, false}, {"xy", true, true}, true},
      {"exact turned off widens", {"x", true, true}, {"x", true, false}, false},
      {"exact kept, key changed", {"ab", true, true}, {"abc", true, true}, false},
      {"exact kept, same key", {"ab", false, true}, {"ab", true, true}, true},
      {"to no filter widens", {"x", true, false}, {"", true, false}, false},
  };
  // The why text goes into the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(filter_narrows(c.from, c.to), c.narrows) << c.why;
}

// Rows with ties in every column: equal names in other folders, sizes and times missing and
// equal, types equal but for case, folders.
void add_tied_rows(ViewHarness& t, std::size_t count) {
  const std::vector<std::string> names = {"report", "Report", "notes", "a", "photo", "report"};
  const std::vector<std::string> extensions = {".txt", ".TXT", ".jpg", "", ".log"};
  const std::vector<std::optional<std::uint64_t>> sizes = {10, std::nullopt, 10, 0, 5000};
  const std::vector<std::optional<FileTime>> times = {FILETIME_UNIX_EPOCH, std::nullopt, 0, FILETIME_UNIX_EPOCH};
  for (std::size_t i = 0; i < count; ++i) {
    // Example: i=0 gives "report.txt" in /data/txt as a directory, so its size 10 is dropped. i=1
    // gives "Report.txt" in /home/user with no size. i=6 gives "report" with no extension and time
    // 0. The extension index moves every two rows and the time index every three, so neighbouring
    // rows share values.
    t.add(row_of(names[i % names.size()] + extensions[i / 2 % extensions.size()],
                 i % 3 == 0 ? "/data/txt" : "/home/user", sizes[i % sizes.size()], times[i / 3 % times.size()],
                 i % 13 == 0));
  }
}

TEST(ViewJob, ShowsTheSameRowsInTheSameOrderAsSortingThem) {
  ViewHarness t;
  add_tied_rows(t, 240);
  t.show_all();
  struct Step {
    const char* filter;
    bool names_only;
    bool exact;
    SortColumn column;
    bool ascending;
  };
  // Narrowing, widening, option changes and sorts on every column, each made by a job from what
  // the one before left.
  const std::vector<Step> steps = {
      {"r", true, false, SortColumn::Name, true},       {"re", true, false, SortColumn::Name, true},
      {"rep", true, false, SortColumn::Type, true},     {"re", true, false, SortColumn::Type, false},
      {"txt", false, false, SortColumn::Type, false},   {"txt", true, false, SortColumn::Location, true},
      {"", true, false, SortColumn::Size, false},       {"report.txt", true, true, SortColumn::Size, false},
      {"report.txt", true, false, SortColumn::Modified, true}, {"1970", false, false, SortColumn::Modified, false},
      {"", true, false, SortColumn::Name, false},       {"o", false, false, SortColumn::Location, false},
  };
  for (const Step& s : steps) {
    // Read before the fields are overwritten. A step that changes both sort and filter takes the
    // resort path, and expected_view applies the new filter too, so a resort must also pick up the
    // new filter.
    const bool sort_changed = t.app.view.sort_column != s.column || t.app.view.sort_ascending != s.ascending;
    t.app.view.filter_text = s.filter;
    t.app.view.filter_names_only = s.names_only;
    t.app.view.filter_exact = s.exact;
    t.app.view.sort_column = s.column;
    t.app.view.sort_ascending = s.ascending;
    if (sort_changed) {
      resort_result_view(t.app.view, t.app.results, t.frame);
    } else {
      rebuild_result_view(t.app.view, t.app.results, t.frame);
    }
    // Work stays pending from the request until settle has driven the job to its end.
    EXPECT_TRUE(view_work_pending(t.app.view));
    t.settle();
    EXPECT_FALSE(view_work_pending(t.app.view));
    EXPECT_EQ(t.app.view.order.indices(), t.expected_view())
        << "filter '" << s.filter << "' column " << static_cast<int>(s.column) << (s.ascending ? " up" : " down");
  }
}

TEST(ViewJob, ANewerRequestSupersedesAnOlderOneWhoseViewIsNeverShown) {
  ViewHarness t;
  add_tied_rows(t, 200);
  t.show_all();
  t.app.view.filter_names_only = false;
  t.app.view.filter_text = "photo";
  rebuild_result_view(t.app.view, t.app.results, t.frame);
  t.app.view.filter_text = "notes";
  rebuild_result_view(t.app.view, t.app.results, t.frame);
  const std::vector<std::size_t> notes = t.expected_view();
  // Captured after both requests, while the unfiltered view from show_all is still the one shown.
  const std::vector<std::size_t> before = t.app.view.order.indices();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls without sleeping so that every intermediate state is looked at; the "photo" view must
  // never show up, even briefly.
  while (t.app.view.job && std::chrono::steady_clock::now() < give_up) {
    poll_view_job(t.app.view, t.app.results, search_running(t.app), t.frame);
    const std::vector<std::size_t> shown = t.app.view.order.indices();
    EXPECT_TRUE(shown == before || shown == notes) << "only the newest request's view is ever shown";
  }
  EXPECT_EQ(t.app.view.order.indices(), notes);
}

TEST(ViewJob, ASelectedRowTheNewViewHidesLosesTheSelectionWhenItIsShown) {
  ViewHarness t;
  add_tied_rows(t, 60);
  t.show_all();
  // selection holds a row index, not a view position. Row 2 is "notes.TXT" in /home/user, which
  // "photo" hides.
  t.app.view.selection = 2;  // "notes..."
  t.app.view.filter_text = "photo";
  rebuild_result_view(t.app.view, t.app.results, t.frame);
  t.settle();
  EXPECT_FALSE(t.app.view.selection.has_value());

  // Row 4 is "photo.jpg", which passes "phot", so the selection must outlive the new view.
  t.app.view.selection = 4;  // "photo..."
  t.app.view.filter_text = "phot";
  rebuild_result_view(t.app.view, t.app.results, t.frame);
  t.settle();
  EXPECT_EQ(t.app.view.selection, 4u);
  EXPECT_TRUE(t.app.view.scroll_to_top);
}

TEST(ViewJob, OnceASearchHasEndedAllRowsAreOrderedAheadOfTheFirstChangeWithoutTouchingTheView) {
  ViewHarness t;
  add_tied_rows(t, 50);
  t.show_all();
  const std::vector<std::size_t> before = t.app.view.order.indices();
  // No search is running and nothing was asked for, yet this poll starts a job that orders all
  // rows.
  poll_view_job(t.app.view, t.app.results, search_running(t.app), t.frame);
  EXPECT_TRUE(t.app.view.job.has_value());
  EXPECT_FALSE(view_work_pending(t.app.view)) << "ordering all rows changes nothing shown";
  t.settle();
  // held_orders records orders made for all 50 rows.
  ASSERT_TRUE(t.app.view.held_orders);
  EXPECT_EQ(t.app.view.held_orders->rows, 50u);
  EXPECT_EQ(t.app.view.order.indices(), before);
  // A second idle poll must not start another job.
  poll_view_job(t.app.view, t.app.results, search_running(t.app), t.frame);
  EXPECT_FALSE(t.app.view.job.has_value()) << "orders that cover every row are not made again";
}

TEST(ViewJob, AViewAskedForWhileAllRowsAreOrderedFollowsOnceTheyAre) {
  ViewHarness t;
  add_tied_rows(t, 80);
  t.show_all();
  poll_view_job(t.app.view, t.app.results, search_running(t.app), t.frame);
  ASSERT_TRUE(t.app.view.job.has_value());
  // The flag is kept so the test can see later requests leave this ordering job uncancelled.
  const CancelFlag ordering = t.app.view.job->cancel_flag();
  t.app.view.filter_text = "rep";
  // A filter change and then a sort change are both asked for while the ordering job runs; settle
  // must end on a view that reflects both.
  rebuild_result_view(t.app.view, t.app.results, t.frame);
  t.app.view.sort_column = SortColumn::Size;
  resort_result_view(t.app.view, t.app.results, t.frame);
  EXPECT_FALSE(ordering->load()) << "ordering all rows goes on";
  EXPECT_TRUE(view_work_pending(t.app.view));
  t.settle();
  EXPECT_EQ(t.app.view.order.indices(), t.expected_view());
  EXPECT_FALSE(view_work_pending(t.app.view));
}

// A random row with ties in every column (names, folders, extensions, sizes and times drawn from
// small sets).
ResultRow random_row(std::mt19937& random) {
  static const std::vector<std::string> names = {"report", "Report", "notes", "a", "photo", "file_12", "Ünïcode"};
  static const std::vector<std::string> extensions = {".txt", ".TXT", ".jpg", "", ".log", ".tar.gz"};
  static const std::vector<std::string> folders = {"/data/txt", "/home/user", "/home/user/photo", "/srv/a b"};
  const auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  const bool dir = random() % 11 == 0;
  const std::optional<std::uint64_t> size =
      random() % 5 == 0 ? std::nullopt : std::optional<std::uint64_t>(random() % 4 * 1000);
  const std::optional<FileTime> modified =
      random() % 6 == 0 ? std::nullopt : std::optional<FileTime>(FILETIME_UNIX_EPOCH + random() % 3 * 864'000'000'000);
  // The same number is appended to both the name and the folder, adding more ties between rows.
  const std::string number = random() % 2 == 0 ? "" : std::to_string(random() % 40);
  return row_of(pick(names) + number + pick(extensions), pick(folders) + number, size, modified, dir);
}

// The shown view as it must be: the rows passing the filter it was made with, in its own order.
std::vector<std::size_t> view_from_scratch(const SearchApp& app) {
  // Uses the filter the shown view was made with and the order's own column and direction, not the
  // requested ones, so it checks what is on screen even while a newer request is pending.
  const FilterSettings& f = app.view.shown_filter;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < app.results->size(); ++i) {
    if (row_matches_filter((*app.results)[i], f.key, f.names_only, f.exact)) out.push_back(i);
  }
  sort_row_indices(out, app.view.order.ascending(), app.view.order.column(), *app.results, app.view.keys);
  return out;
}

TEST(ViewJob, ViewsMadeWhileRowsArriveAreTheViewsMadeFromScratch) {
  ViewHarness t;
  SearchApp& app = t.app;
  // Rows that came while a job ran are often merged in by the job itself, or by one more job.
  app.view.job_rows_left_for_the_frame = 10;
  app.view.catch_up_job_rows = 30;
  // A fixed seed makes the random rows and requests the same from run to run.
  std::mt19937 random(43);
  const std::vector<std::string> filters = {"", "r", "re", "rep", "txt", "photo", "o", "user", "1970", "folder", "ü"};
  std::size_t handed_back = 0;
  const auto arrive = [&] {
    SearchBatch batch;
    for (std::size_t n = random() % 24; n > 0; --n) batch.rows.push_back(random_row(random));
    // Each step adds between 0 and 23 rows.
    take_in_batch(app, batch);
  };
  // A frame's poll; the shown view, before and after a job hands back, is always whole and in
  // its order. False once a job has handed back.
  const auto poll = [&](int step, bool check_anyway) {
    const bool was_making = view_job_making_view(app.view);
    // Passes true for a running search, so the rows count as still arriving.
    poll_view_job(app.view, app.results, true, t.frame);
    // A hand-back is a poll after which the job is no longer making a view, where it was before.
    const bool handed = was_making && !view_job_making_view(app.view);
    if (handed) {
      ++handed_back;
      // At hand-back the shown view must match the newest request, never an older one.
      EXPECT_EQ(app.view.shown_filter, current_filter(app.view)) << "step " << step;
      EXPECT_TRUE(app.view.order.ordered_by(app.view.sort_ascending, app.view.sort_column)) << "step " << step;
    }
    if (handed || check_anyway) {
      EXPECT_EQ(app.view.order.indices(), view_from_scratch(app)) << "step " << step << ", " << app.results->size() << " rows";
    }
    return !handed;
  };
  // Stops at the first failure so one fault does not repeat its message for thousands of steps.
  for (int step = 0; step < 2000 && !::testing::Test::HasFailure(); ++step) {
    arrive();
    // Only values 0 and 1 make a request, each about one step in six; other steps just add rows.
    switch (random() % 6) {
      case 0:
        app.view.sort_column = static_cast<SortColumn>(random() % SORT_COLUMN_COUNT);
        app.view.sort_ascending = random() % 2 == 0;
        resort_result_view(app.view, app.results, t.frame);
        break;
      case 1:
        app.view.filter_text = filters[random() % filters.size()];
        app.view.filter_names_only = random() % 2 == 0;
        app.view.filter_exact = random() % 5 == 0;
        rebuild_result_view(app.view, app.results, t.frame);
        break;
      default: break;
    }
    poll(step, step % 16 == 0);
    // Now and then rows go on arriving until the job hands back (a generous guard, no timing).
    if (random() % 3 != 0) continue;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int n = 0; view_job_making_view(app.view) && std::chrono::steady_clock::now() < give_up; ++n) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      // Only the first four polls add rows, so the job can catch up and hand back.
      if (n < 4) arrive();
      if (!poll(step, false)) break;
    }
  }
  t.settle();
  // After settling, the shown view must equal a sort of all rows under the final settings.
  EXPECT_EQ(app.view.order.indices(), t.expected_view());
  // Out of 2000 steps, more than 300 hand-backs show the check ran on many views made while rows
  // arrived.
  EXPECT_GT(handed_back, 300u) << "views were handed back while rows arrived";
}

TEST(ViewJob, ANewSearchStopsTheJobOfTheLastOnesRows) {
  ViewHarness t;
  add_tied_rows(t, 50);
  t.show_all();
  t.app.view.filter_text = "photo";
  rebuild_result_view(t.app.view, t.app.results, t.frame);
  ASSERT_TRUE(t.app.view.job.has_value());
  const CancelFlag cancel = t.app.view.job->cancel_flag();
  test_support::TempFolder folder;
  // XDG_CONFIG_HOME points into the temporary folder, so any config start_search touches lands
  // there.
  test_support::ScopedEnv xdg{"XDG_CONFIG_HOME", folder.path()};
  // The search runs over the empty temporary folder.
  t.app.form.locations_text = folder.path();
  start_search(t.app, t.frame);
  // Starting a search drops the running view job, cancels it through its flag, and discards
  // held_orders made for the old rows.
  EXPECT_FALSE(t.app.view.job.has_value());
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(t.app.view.held_orders);
}

}  // namespace
}  // namespace quarvex
