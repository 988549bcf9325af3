#include "engine/search_worker.h"

#include "platform/file_info.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/unicode_text.h"
#include "support/temp_folder.h"
#include "support/search_worker_run.h"
#include "support/walk_tree.h"

namespace quarvex {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;
using test_support::frozen_clock;
using test_support::stepping_clock;
using test_support::TempTree;

struct Outcome : test_support::WorkerEvents {
  int repaints = 0;

  std::vector<const SearchBatch*> batches() const {
    std::vector<const SearchBatch*> out;
    for (const SearchEvent& e : events) {
      if (auto* b = std::get_if<SearchBatch>(&e)) out.push_back(b);
    }
    return out;
  }
  // The one Completed event, which must be the last event.
  const SearchCompleted& completed() const {
    static const SearchCompleted none{};
    int count = 0;
    for (const SearchEvent& e : events) count += std::holds_alternative<SearchCompleted>(e);
    EXPECT_EQ(count, 1);
    if (events.empty() || !std::holds_alternative<SearchCompleted>(events.back())) {
      ADD_FAILURE() << "the last event is not the completion";
      return none;
    }
    return std::get<SearchCompleted>(events.back());
  }
  // Row paths relative to `root`, sorted.
  std::vector<std::string> paths(const std::string& root) const {
    std::vector<std::string> out;
    for (const ResultRow& r : rows()) {
      const std::string path(r.full_path());
      out.push_back(path.starts_with(root + "/") ? path.substr(root.size() + 1) : path);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  const SearchCounters& counters() const { return completed().progress.counters; }
};

Outcome run(SearchOptions options, WorkerClock clock = {}, CancelFlag cancel = make_cancel_flag(),
            std::size_t threads = 0) {
  auto repaints = std::make_shared<std::atomic<int>>(0);
  WorkerSetup setup;
  setup.clock = std::move(clock);
  setup.content_threads = threads;
  test_support::WorkerEvents run =
      test_support::run_worker_collecting(std::move(options), std::move(setup), std::move(cancel), [repaints] { ++*repaints; });
  Outcome outcome{std::move(run)};
  outcome.repaints = repaints->load();
  return outcome;
}

SearchOptions request(std::vector<std::string> roots, std::string pattern = "") {
  SearchOptions options;
  options.roots = std::move(roots);
  options.name_pattern = std::move(pattern);
  return options;
}

using Paths = std::vector<std::string>;

TEST(SearchWorker, CompileFailureIsTheOnlyEvent) {
  TempTree t;
  t.file("a");
  SearchOptions options = request({t.root()}, "(");
  options.match_mode = NameMatchMode::Regex;
  Outcome out = run(options);
  ASSERT_EQ(out.events.size(), 1u);
  const SearchCompleted& done = out.completed();
  EXPECT_EQ(done.progress, SearchProgress{});
  ASSERT_TRUE(done.message);
  EXPECT_TRUE(done.message->starts_with("Invalid regular expression: ")) << *done.message;
  EXPECT_EQ(out.repaints, 1);
}

TEST(SearchWorker, FailedLocationsAreCountedAndSummarised) {
  TempTree t;
  t.dir("good");
  t.file("good/x");
  t.file("plain");
  const std::string missing = t.path("missing"), missing2 = t.path("missing2"), good = t.path("good"),
                    plain = t.path("plain");
  const std::string tail = " search location(s) failed. Other results may be incomplete.";
  const std::string enoent = ": No such file or directory (os error 2); ";
  struct Case {
    std::vector<std::string> roots;
    std::string message;
    std::uint64_t errors;
    std::size_t rows;
  };
  const Case cases[] = {
      {{missing}, "Cannot access " + missing + enoent + "1" + tail, 1, 0},
      {{missing, good}, "Cannot access " + missing + enoent + "1" + tail, 1, 1},
      {{missing, good, missing2}, "Cannot access " + missing + enoent + "2" + tail, 2, 1},
      {{plain, missing}, "Not a directory: " + plain + "; 2" + tail, 2, 0},
      {{good, plain}, "Not a directory: " + plain + "; 1" + tail, 1, 1},
  };
  for (const Case& c : cases) {
    Outcome out = run(request(c.roots));
    const SearchCompleted& done = out.completed();
    ASSERT_TRUE(done.message) << c.message;
    EXPECT_EQ(*done.message, c.message);
    EXPECT_EQ(done.progress.counters.errors, c.errors) << c.message;
    EXPECT_EQ(out.rows().size(), c.rows) << c.message;
  }
}

TEST(SearchWorker, LinksAreCountedAndNeverEntered) {
  TempTree t;
  t.dir("real");
  t.file("real/inside.txt");
  t.link(t.path("real"), "dirlink");
  t.link("real/inside.txt", "filelink.txt");
  Outcome out = run(request({t.root()}));
  EXPECT_EQ(out.paths(t.root()), (Paths{"real", "real/inside.txt"}));
  EXPECT_EQ(out.counters(), (SearchCounters{4, 2, 0, 2}));
  EXPECT_FALSE(out.completed().message);

  // A location that is itself a link is entered, and rows keep its spelling.
  Outcome through_link = run(request({t.path("dirlink")}));
  EXPECT_EQ(through_link.paths(t.path("dirlink")), (Paths{"inside.txt"}));
}

TEST(SearchWorker, MountedFileSystemsAreSkippedLikeLinks) {
  FileInfo proc;
  if (read_file_info_following("/proc/self", proc)) GTEST_SKIP() << "no /proc here";
  SearchOptions options = request({"/"}, "proc");
  options.match_mode = NameMatchMode::Exact;
  options.include_subfolders = false;
  Outcome out = run(options);
  EXPECT_TRUE(out.rows().empty());
  EXPECT_GE(out.counters().skipped_links, 1u);
}

TEST(SearchWorker, ExclusionsAndWhichFoldersAreEntered) {
  TempTree t;
  t.dir("skipme");
  t.dir("skipme/deep");
  t.file("skipme/deep/a.txt");
  t.file("skipme/b.txt");
  t.dir("keep");
  t.file("keep/c.txt");
  t.file("keep/data.bin");
  t.dir("keep/data_dir");
  struct Case {
    const char* why;
    std::string pattern;
    std::string exclude_files, exclude_folders;
    ObjectType type;
    Paths expected;
    std::uint64_t scanned;
  };
  const Case cases[] = {
      {"excluded folder's subtree is not examined", "", "", "skip", ObjectType::FilesAndFolders,
       {"keep", "keep/c.txt", "keep/data.bin", "keep/data_dir"}, 5},
      {"file list applies to files only", "", "data", "skip", ObjectType::FilesAndFolders,
       {"keep", "keep/c.txt", "keep/data_dir"}, 5},
      {"folder list applies to folders only", "", "", "skip; c.txt", ObjectType::FilesAndFolders,
       {"keep", "keep/c.txt", "keep/data.bin", "keep/data_dir"}, 5},
      {"name filter leaves folders out but enters them", "*.txt", "", "", ObjectType::FilesAndFolders,
       {"keep/c.txt", "skipme/b.txt", "skipme/deep/a.txt"}, 8},
      {"files only enters folders", "", "", "", ObjectType::FilesOnly,
       {"keep/c.txt", "keep/data.bin", "skipme/b.txt", "skipme/deep/a.txt"}, 8},
      {"folders only", "", "", "deep", ObjectType::FoldersOnly, {"keep", "keep/data_dir", "skipme"}, 7},
  };
  for (const Case& c : cases) {
    SearchOptions options = request({t.root()}, c.pattern);
    options.exclude_files_text = c.exclude_files;
    options.exclude_folders_text = c.exclude_folders;
    options.object_type = c.type;
    Outcome out = run(options);
    EXPECT_EQ(out.paths(t.root()), c.expected) << c.why;
    EXPECT_EQ(out.counters().scanned, c.scanned) << c.why;
    EXPECT_EQ(out.counters().matches, c.expected.size()) << c.why;
  }
}

TEST(SearchWorker, NameIsTheLastComponentOnly) {
  TempTree t;
  t.dir("Users");
  t.file("Users/inner");
  SearchOptions options = request({t.root()}, "Users");
  options.match_mode = NameMatchMode::Exact;
  EXPECT_EQ(run(options).paths(t.root()), (Paths{"Users"}));
}

TEST(SearchWorker, NameRegexOutOfWorkCountsAnErrorForThatEntry) {
  TempTree t;
  for (int n = 10; n <= 60; n += 10) t.file(std::string(static_cast<std::size_t>(n), 'a') + "!");
  SearchOptions options = request({t.root()}, "(a|aa)+(?=!)x|^(a|aa)+!$");
  options.match_mode = NameMatchMode::Regex;
  options.case_sensitive = true;
  Outcome out = run(options);
  // Each name either matches or is an error; none is silently dropped.
  EXPECT_GT(out.counters().errors, 0u);
  EXPECT_EQ(out.counters().matches + out.counters().errors, 6u);
  EXPECT_EQ(out.counters().scanned, 6u);
  EXPECT_EQ(out.completed().message, std::nullopt);
}

TEST(SearchWorker, DepthFollowsSubfoldersAndLevelLimit) {
  TempTree t;
  t.dir("d1");
  t.dir("d1/d2");
  t.dir("d1/d2/d3");
  t.file("d1/d2/d3/f");
  const Paths all{"d1", "d1/d2", "d1/d2/d3", "d1/d2/d3/f"};
  struct Case {
    bool subfolders;
    std::optional<std::uint64_t> level_limit;
    Paths expected;
  };
  const Case cases[] = {
      {false, std::nullopt, {"d1"}},
      {false, 5, {"d1"}},
      {true, 0, {"d1"}},
      {true, 1, {"d1", "d1/d2"}},
      {true, 2, {"d1", "d1/d2", "d1/d2/d3"}},
      {true, std::nullopt, all},
      {true, std::numeric_limits<std::uint64_t>::max(), all},
      {true, std::numeric_limits<std::uint64_t>::max() - 1, all},
  };
  for (const Case& c : cases) {
    SearchOptions options = request({t.root()});
    options.include_subfolders = c.subfolders;
    options.level_limit = c.level_limit;
    Outcome out = run(options);
    EXPECT_EQ(out.paths(t.root()), c.expected) << c.subfolders << " " << c.level_limit.value_or(999);
    EXPECT_EQ(out.counters().errors, 0u);
  }
}

TEST(SearchWorker, OverlappingAndRepeatedLocationsGiveEachEntryOnce) {
  TempTree t;
  t.dir("a");
  t.dir("a/sub");
  t.file("a/sub/x");
  t.file("a/y");
  t.link(t.path("a"), "alias");

  Outcome overlap = run(request({t.path("a"), t.path("a/sub")}));
  EXPECT_EQ(overlap.paths(t.path("a")), (Paths{"sub", "sub/x", "y"}));
  EXPECT_EQ(overlap.counters().scanned, 4u);  // the duplicate is scanned, not a result

  // The later location is the one whose entries are dropped.
  Outcome reversed = run(request({t.path("a/sub"), t.path("a")}));
  EXPECT_EQ(reversed.paths(t.root()), (Paths{"a/sub", "a/sub/x", "a/y"}));

  // One folder spelled three ways is walked once, silently.
  Outcome same = run(request({t.path("a"), t.path("alias"), t.root() + "/a/../a/"}));
  EXPECT_EQ(same.paths(t.path("a")), (Paths{"sub", "sub/x", "y"}));
  EXPECT_EQ(same.counters(), (SearchCounters{3, 3, 0, 0}));
  EXPECT_FALSE(same.completed().message);
}

TEST(SearchWorker, OneLocationKeepsItsOwnSpelling) {
  TempTree t;
  t.dir("a");
  t.file("a/y");
  t.link(t.path("a"), "alias");
  Outcome out = run(request({t.root() + "/alias/"}));
  std::vector<ResultRow> rows = out.rows();
  ASSERT_EQ(rows.size(), 1u);
  const ResultRow& row = rows[0];
  EXPECT_EQ(row.full_path(), t.root() + "/alias/y");
  EXPECT_EQ(row.location(), t.root() + "/alias");
}

TEST(SearchWorker, RowsCarryNamesLocationsAndMetadata) {
  TempTree t;
  t.dir("folder");
  t.file("folder/bad\xff.txt", "12345");
  Outcome out = run(request({t.root()}));
  std::vector<ResultRow> rows = out.rows();
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.full_path() < b.full_path(); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name(), "folder");
  EXPECT_TRUE(rows[0].is_dir);
  EXPECT_FALSE(rows[0].size);
  EXPECT_TRUE(rows[0].modified);
  EXPECT_EQ(rows[0].location(), t.root());
  EXPECT_EQ(rows[1].name(), "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ(rows[1].full_path(), t.root() + "/folder/bad\xff.txt");
  EXPECT_EQ(rows[1].location(), t.root() + "/folder");
  EXPECT_FALSE(rows[1].is_dir);
  EXPECT_EQ(rows[1].size, 5u);
  ASSERT_TRUE(rows[1].modified);
  struct stat st {};
  ASSERT_EQ(lstat(std::string(rows[1].full_path()).c_str(), &st), 0);
  EXPECT_EQ(*rows[1].modified, FILETIME_UNIX_EPOCH + st.st_mtim.tv_sec * FILETIME_TICKS_PER_SECOND +
                                   st.st_mtim.tv_nsec / 100);
}

// Whether a row's location needs U+FFFD is a matter of its own folder: entries of a folder with
// an invalid byte, of the folders beside and below it and of the same folder after its subfolder
// each get their own.
TEST(SearchWorker, EachRowsLocationIsShownFromItsOwnFolder) {
  TempTree t;
  for (const char* folder : {"bad\xff", "bad\xff/sub", "good", "good/sub\xff"}) t.dir(folder);
  t.file("bad\xff/a");
  t.file("bad\xff/sub/b");
  t.file("bad\xff/c\xfe");
  t.file("bad\xff/d");
  t.file("good/e\xfe");
  t.file("good/f");
  t.file("good/sub\xff/g");
  t.file("good/h");
  const std::string bad = t.root() + "/bad\xEF\xBF\xBD";
  const std::string good = t.root() + "/good";
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      // full path: location, name
      {"bad\xff", {t.root(), "bad\xEF\xBF\xBD"}},
      {"bad\xff/a", {bad, "a"}},
      {"bad\xff/sub", {bad, "sub"}},
      {"bad\xff/sub/b", {bad + "/sub", "b"}},
      {"bad\xff/c\xfe", {bad, "c\xEF\xBF\xBD"}},
      {"bad\xff/d", {bad, "d"}},
      {"good", {t.root(), "good"}},
      {"good/e\xfe", {good, "e\xEF\xBF\xBD"}},
      {"good/f", {good, "f"}},
      {"good/sub\xff", {good, "sub\xEF\xBF\xBD"}},
      {"good/sub\xff/g", {good + "/sub\xEF\xBF\xBD", "g"}},
      {"good/h", {good, "h"}},
  };
  // Rows made on the worker's thread (no metadata wanted) and by the metadata readers, with the
  // folders listed by the walk itself and ahead of it.
  for (const bool metadata : {false, true})
  for (const std::size_t threads : {std::size_t{0}, std::size_t{4}}) {
    SearchOptions options = request({t.root()});
    options.rows_need_metadata = metadata;
    WorkerSetup setup;
    setup.listing_threads = threads;
    setup.content_threads = threads;
    Outcome out{test_support::run_worker_collecting(std::move(options), std::move(setup), make_cancel_flag())};
    const std::vector<ResultRow> rows = out.rows();
    EXPECT_EQ(rows.size(), expected.size());
    for (const ResultRow& row : rows) {
      const std::string relative(row.full_path().substr(t.root().size() + 1));
      auto it = expected.find(relative);
      ASSERT_NE(it, expected.end()) << relative;
      EXPECT_EQ(row.location(), it->second.first) << relative << ", " << threads << " listing threads";
      EXPECT_EQ(row.name(), it->second.second) << relative << ", " << threads << " listing threads";
    }
  }
}

TEST(SearchWorker, FoldersOnlyWithADateFilter) {
  TempTree t;
  t.dir("f1");
  t.file("f1/file");
  SearchOptions options = request({t.root()});
  options.object_type = ObjectType::FoldersOnly;
  options.properties.date_field = DateField::Modified;
  options.properties.date_mode = DateMode::OnOrAfter;
  options.properties.date_text = "2000-01-01";
  Outcome out = run(options);
  ASSERT_EQ(out.rows().size(), 1u);
  EXPECT_TRUE(out.rows()[0].is_dir);
  EXPECT_FALSE(out.rows()[0].size);
  EXPECT_TRUE(out.rows()[0].modified);
  options.properties.date_mode = DateMode::Before;
  EXPECT_TRUE(run(options).rows().empty());
}

TEST(SearchWorker, ContentQueryPicksFilesAndNeverFolders) {
  TempTree t;
  t.dir("needle-folder");
  t.file("needle-folder/has.txt", "a haystack with a Needle inside\n");
  t.file("without.txt", "only hay\n");
  SearchOptions options = request({t.root()});
  options.content.enabled = true;
  options.content.pattern = "needle";
  Outcome out = run(options);
  EXPECT_EQ(out.paths(t.root()), (Paths{"needle-folder/has.txt"}));
  EXPECT_EQ(out.counters().errors, 0u);
}

// The batches of a search made with rows_as_lines against those of the same search made with
// rows: each batch's lines are its rows' paths as UTF-8, with no rows, and the same counters.
void expect_lines_are_the_rows(const Outcome& lines, const Outcome& rows, const std::string& what) {
  ASSERT_EQ(lines.batches().size(), rows.batches().size()) << what;
  for (std::size_t b = 0; b < rows.batches().size(); ++b) {
    const SearchBatch& want = *rows.batches()[b];
    const SearchBatch& got = *lines.batches()[b];
    std::string expected;
    for (const ResultRow& row : want.rows) expected += lossy_utf8(row.full_path()) + "\n";
    EXPECT_EQ(got.path_lines, expected) << what << ", batch " << b;
    EXPECT_TRUE(got.rows.empty()) << what << ", batch " << b;
    EXPECT_EQ(got.progress.counters, want.progress.counters) << what << ", batch " << b;
  }
  EXPECT_EQ(lines.counters(), rows.counters()) << what;
}

// A tree with names that are not valid UTF-8 (in a file and in a folder above files), and two
// searches of it: one whose rows the walk finds, one whose rows content tests find.
std::pair<SearchOptions, SearchOptions> walk_and_content_searches(TempTree& t) {
  t.files("f", 300);
  t.dir("bad\xff");
  t.file("bad\xff/needle.txt", "needle\n");
  t.file("x\xfe.txt", "a needle\n");
  t.file("plain.txt", "hay\n");
  std::pair<SearchOptions, SearchOptions> searches{request({t.root()}), request({t.root()})};
  searches.second.content.enabled = true;
  searches.second.content.pattern = "needle";
  return searches;
}

TEST(SearchWorker, RowsAsLinesAreTheRowsPathsInTheSameBatches) {
  // Rows found by the walk and by a content test, a sort's metadata asked for and dropped.
  TempTree t;
  auto [walk, content] = walk_and_content_searches(t);
  for (SearchOptions& options : {std::ref(walk), std::ref(content)}) {
    const Outcome rows = run(options, frozen_clock());
    options.rows_as_lines = true;
    const Outcome lines = run(options, frozen_clock());
    expect_lines_are_the_rows(lines, rows, options.content.enabled ? "content" : "walk");
    EXPECT_GE(rows.counters().matches, 2u);
  }
}

TEST(SearchWorker, LinesMadeInBuffersGivenBackAreTheRows) {
  // The owner hands each batch's lines back once it has read them, and the worker makes later
  // batches' lines in them (one given back before the search still holds text): each batch
  // holds its own lines and nothing left from before.
  TempTree t;
  t.files("f", 600);
  t.dir("deeper");
  t.files("deeper/g", 200);
  t.file("x\xfe.txt");
  SearchOptions options = request({t.root()});
  const Outcome rows = run(options, frozen_clock());
  options.rows_as_lines = true;
  auto spare = std::make_shared<SpareLineBuffers>();
  std::string used(5000, 'z');
  spare->give_back(std::move(used));
  WorkerSetup setup;
  setup.clock = frozen_clock();
  setup.spare_lines = spare;
  auto [tx, rx] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
  std::thread worker([&, tx = std::move(tx)]() mutable {
    run_search_worker(options, std::move(tx), make_cancel_flag(), {}, setup);
  });
  Outcome lines;
  while (auto event = rx.recv()) {
    if (auto* batch = std::get_if<SearchBatch>(&*event)) {
      lines.events.push_back(SearchBatch{batch->progress, {}, batch->path_lines});
      spare->give_back(std::move(batch->path_lines));
    } else {
      lines.events.push_back(std::move(*event));
    }
  }
  worker.join();
  expect_lines_are_the_rows(lines, rows, "buffers given back");
  EXPECT_GE(rows.batches().size(), 6u);
}

TEST(SearchWorker, RowsCountedOnlyAreCountedAsTheRowsWouldBe) {
  // Rows found by the walk (files taken in runs among them) and by content tests: a count ends
  // with the counters of the rows, and no batch carries a row or a line. Batches are cut by time
  // alone: with the clock frozen, none is sent.
  TempTree t;
  auto [walk, content] = walk_and_content_searches(t);
  for (SearchOptions& options : {std::ref(walk), std::ref(content)}) {
    const char* what = options.content.enabled ? "content" : "walk";
    const Outcome rows = run(options, frozen_clock());
    options.rows_counted_only = true;
    const Outcome counted = run(options, frozen_clock());
    EXPECT_EQ(counted.counters(), rows.counters()) << what;
    EXPECT_TRUE(counted.batches().empty()) << what;
    const Outcome timed = run(options, stepping_clock());
    EXPECT_EQ(timed.counters(), rows.counters()) << what;
    EXPECT_FALSE(timed.batches().empty()) << what;
    for (const SearchBatch* batch : timed.batches()) {
      EXPECT_TRUE(batch->rows.empty() && batch->path_lines.empty()) << what;
      EXPECT_LE(batch->progress.counters.matches, rows.counters().matches) << what;
    }
    EXPECT_GE(rows.counters().matches, 2u) << what;
  }
}

TEST(SearchWorker, LinesOfFilesTakenInRunsAreTheRowsOfEachItem) {
  // Lines of a search where a file needs only its name (the walker hands over its files in runs)
  // against the rows of the same search: the same lines in the same batches with the same
  // counters, whether the walk lists ahead or not, with batches cut by count or by time.
  TempTree t;
  t.files("f", 300);
  t.dir("sub");
  t.files("sub/g", 150);
  t.file("sub/note.txt");
  t.dir("bad\xff");
  t.file("bad\xff/inside.txt");
  t.file("bad\xff/second.txt");  // the first entry of a folder comes alone, the rest in a run
  t.file("x\xfe.txt");
  t.file("skip-me.txt");
  t.link("sub", "link");
  ASSERT_EQ(mkfifo(t.path("pipe").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::function<void(SearchOptions&)> set;
  };
  const std::vector<Case> cases = {
      {"everything", [](SearchOptions&) {}},
      {"a name filter", [](SearchOptions& o) { o.name_pattern = "*.txt"; o.match_mode = NameMatchMode::Wildcard; }},
      {"an exclusion", [](SearchOptions& o) { o.exclude_files_text = "skip*"; }},
      {"files only", [](SearchOptions& o) { o.object_type = ObjectType::FilesOnly; }},
      {"folders only", [](SearchOptions& o) { o.object_type = ObjectType::FoldersOnly; }},
  };
  for (const Case& c : cases) {
    for (const std::size_t listing : {0, 4}) {
      for (const bool by_time : {false, true}) {
        SearchOptions options = request({t.root()});
        c.set(options);
        auto collect = [&](bool lines) {
          SearchOptions o = options;
          o.rows_as_lines = lines;
          WorkerSetup setup;
          setup.clock = by_time ? stepping_clock() : frozen_clock();
          setup.listing_threads = listing;
          return test_support::run_worker_collecting(std::move(o), std::move(setup), make_cancel_flag());
        };
        const Outcome rows{collect(false)};
        const Outcome lines{collect(true)};
        const std::string what = std::string(c.what) + (listing ? ", listed ahead" : "") + (by_time ? ", by time" : "");
        expect_lines_are_the_rows(lines, rows, what);
        EXPECT_GT(rows.counters().scanned, 450u) << what;
      }
    }
  }
}

TEST(SearchWorker, BatchesHoldAtMost128Rows) {
  TempTree t;
  t.files("f", 300);
  Outcome out = run(request({t.root()}), frozen_clock());
  auto batches = out.batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0]->rows.size(), 128u);
  EXPECT_EQ(batches[1]->rows.size(), 128u);
  EXPECT_EQ(batches[2]->rows.size(), 44u);
  EXPECT_EQ(batches[0]->progress.counters.matches, 128u);
  EXPECT_EQ(batches[1]->progress.counters.matches, 256u);
  for (auto* b : batches) EXPECT_FALSE(b->progress.cancelled);
  EXPECT_EQ(out.counters(), (SearchCounters{300, 300, 0, 0}));
  // One after each Batch sent during the walk and one at the very end, after the completion.
  EXPECT_EQ(out.repaints, 3);
}

TEST(SearchWorker, ProgressBatchesMayBeEmptyButTheLastNeverIs) {
  TempTree t;
  t.files("f", 5);
  // Time passes: every item is followed by a progress Batch, even with nothing found.
  Outcome slow = run(request({t.root()}, "nothing-matches"), stepping_clock());
  auto batches = slow.batches();
  ASSERT_EQ(batches.size(), 5u);
  for (std::size_t i = 0; i < batches.size(); ++i) {
    EXPECT_TRUE(batches[i]->rows.empty());
    EXPECT_EQ(batches[i]->progress.counters.scanned, i + 1);
  }
  EXPECT_GT(slow.completed().progress.elapsed.as_seconds(), batches.back()->progress.elapsed.as_seconds());
  // No time passes: nothing is pending at the end, so the completion comes alone.
  Outcome quick = run(request({t.root()}, "nothing-matches"), frozen_clock());
  EXPECT_EQ(quick.events.size(), 1u);
  EXPECT_EQ(quick.counters().scanned, 5u);
}

TEST(SearchWorker, CancelStopsTheWalkAndMarksTheEnd) {
  TempTree t;
  t.files("f", 300);
  CancelFlag cancel = make_cancel_flag();
  auto calls = std::make_shared<int>(0);
  WorkerClock raise_later = [cancel, calls] {
    if (++*calls == 150) cancel->store(true);
    return TimePoint{};
  };
  // On the worker's own thread, where the clock is read once per item (readers would have read
  // the metadata of later files by then; the pool's own tests cover that).
  Outcome out = run(request({t.root()}), raise_later, cancel, 1);
  auto batches = out.batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]->rows.size(), 128u);
  EXPECT_FALSE(batches[0]->progress.cancelled);
  EXPECT_TRUE(batches[1]->progress.cancelled);
  const SearchCompleted& done = out.completed();
  EXPECT_TRUE(done.progress.cancelled);
  EXPECT_EQ(done.progress.counters.matches, out.rows().size());
  EXPECT_LT(out.rows().size(), 300u);
  EXPECT_EQ(done.progress.counters.scanned, out.rows().size());
}

TEST(SearchWorker, CancelBeforeTheStartWalksNothing) {
  TempTree t;
  t.files("f", 3);
  CancelFlag cancel = make_cancel_flag();
  cancel->store(true);
  Outcome out = run(request({t.root()}), {}, cancel);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_TRUE(out.completed().progress.cancelled);
  EXPECT_EQ(out.counters(), SearchCounters{});
}

TEST(SearchWorker, DroppedReceiverEndsTheWorker) {
  TempTree t;
  t.files("f", 300);
  {
    // Gone before the first send: the worker ends there, without a completion or a repaint.
    auto [tx, rx] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
    rx.close();
    int repaints = 0;
    run_search_worker(request({t.root()}), std::move(tx), make_cancel_flag(), [&] { ++repaints; },
                      frozen_clock());
    EXPECT_EQ(repaints, 0);
  }
  {
    // Gone while the worker waits on a full channel.
    auto [tx, rx] = make_channel<SearchEvent>(1);
    std::thread worker([tx = std::move(tx), &t]() mutable {
      run_search_worker(request({t.root()}), std::move(tx), make_cancel_flag(), {}, stepping_clock());
    });
    auto first = rx.recv();
    EXPECT_TRUE(first.has_value());
    rx.close();
    worker.join();  // hangs if a blocked send never fails
  }
}

TEST(SearchWorker, UnlistableFolderIsOneErrorButNoFailedLocation) {
  TempTree t;
  t.dir("gone");
  // The folder disappears after it was listed and before it is opened.
  auto calls = std::make_shared<int>(0);
  std::string gone = t.path("gone");
  WorkerClock clock = [calls, gone] {
    if (++*calls == 2) rmdir(gone.c_str());
    return TimePoint{};
  };
  // On the worker's own thread, where the clock is read once per item.
  Outcome out = run(request({t.root()}), clock, make_cancel_flag(), 1);
  EXPECT_EQ(out.counters(), (SearchCounters{1, 1, 1, 0}));
  EXPECT_FALSE(out.completed().message);
}

TEST(SearchWorker, UnlistableLocationWhenNotPrivileged) {
  TempTree t;
  t.dir("locked");
  chmod(t.path("locked").c_str(), 0);
  if (access(t.path("locked").c_str(), R_OK) == 0) GTEST_SKIP() << "this user can read any folder";
  Outcome out = run(request({t.path("locked")}));
  EXPECT_EQ(out.counters(), (SearchCounters{0, 0, 1, 0}));
  EXPECT_FALSE(out.completed().message);
}

TEST(SearchWorker, FindsEntriesDeeperThanPathMax) {
  TempTree t;
  bool tagged = false;
  t.deep_chain(PATH_MAX / 200 + 3, "deep.txt", "abcd",
               [&](int file) { tagged = fsetxattr(file, "user.DOSATTRIB", "0x2", 3, 0) == 0; });
  Outcome out = run(request({t.root()}, "deep.txt"));
  ASSERT_EQ(out.rows().size(), 1u);
  EXPECT_GT(out.rows()[0].full_path().size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_EQ(out.rows()[0].size, 4u);
  EXPECT_EQ(out.counters().errors, 0u);

  // Content, the mark of the web and the attributes are read at such depths too.
  SearchOptions by_content = request({t.root()}, "deep.txt");
  by_content.content.enabled = true;
  by_content.content.pattern = "bc";
  by_content.properties.motw_rule = AttributeRule::Excluded;
  Outcome content = run(by_content);
  EXPECT_EQ(content.rows().size(), 1u);
  EXPECT_EQ(content.counters().errors, 0u);

  if (!tagged) GTEST_SKIP() << "no user.* extended attributes here";
  SearchOptions hidden = request({t.root()});
  hidden.object_type = ObjectType::FilesOnly;
  hidden.properties.attribute_rules[ATTR_HIDDEN] = AttributeRule::Required;
  Outcome by_attribute = run(hidden);
  EXPECT_EQ(by_attribute.rows().size(), 1u) << "the file's own attribute says hidden";
  EXPECT_EQ(by_attribute.counters().errors, 0u);
}

TEST(SearchWorker, LocationLongerThanPathMax) {
  TempTree t;
  const int levels = PATH_MAX / 200 + 3;
  t.deep_chain(levels, "deep.txt", "abcd");
  std::string location = t.root();
  for (int i = 0; i + 1 < levels; ++i) location += "/" + std::string(200, 'n');
  ASSERT_GT(location.size(), static_cast<std::size_t>(PATH_MAX));
  for (const std::string& spelling : {location, location + "/"}) {
    Outcome out = run(request({spelling}));
    EXPECT_EQ(out.paths(location), (Paths{std::string(200, 'n'), std::string(200, 'n') + "/deep.txt"}));
    EXPECT_EQ(out.counters().errors, 0u);
    EXPECT_FALSE(out.completed().message) << *out.completed().message;
  }
}

// Runs the search with a send after every item over a channel of one event, calling `between`
// with each batch's count of scanned entries before taking the next: the worker is then at most
// two items further on.
Outcome run_in_steps(SearchOptions options, const std::function<void(std::uint64_t)>& between) {
  Outcome outcome;
  auto [tx, rx] = make_channel<SearchEvent>(1);
  std::thread worker([&, tx = std::move(tx)]() mutable {
    outcome.ended_normally = run_search_worker(std::move(options), std::move(tx), make_cancel_flag(), {},
                                               stepping_clock());
  });
  while (auto event = rx.recv()) {
    if (auto* batch = std::get_if<SearchBatch>(&*event)) between(batch->progress.counters.scanned);
    outcome.events.push_back(std::move(*event));
  }
  worker.join();
  return outcome;
}

TEST(SearchWorker, FolderSwappedForALinkDuringTheWalkIsNeverReadThrough) {
  // The walk lists `loc/a`, then `a` is moved out of the tree and a link to a folder of files of
  // the same names, which hold the text and carry the attributes, takes its place. Everything
  // still to be tested in `a` must be read from the folder that was listed.
  const auto dir = test_support::folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  constexpr int FILES = 40;
  const std::string loc = dir->path() + "/loc", outside = dir->path() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "outside/f" + std::to_string(i);
    const std::string file = dir->file(name, "the needle is here");
    ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
    ASSERT_EQ(setxattr(file.c_str(), "user.Zone.Identifier", "3", 1, 0), 0);
  }

  SearchOptions by_content = request({loc});
  by_content.content.enabled = true;
  by_content.content.pattern = "needle";
  SearchOptions by_attribute = request({loc});
  by_attribute.object_type = ObjectType::FilesOnly;
  by_attribute.properties.attribute_rules[ATTR_HIDDEN] = AttributeRule::Required;
  SearchOptions by_mark = request({loc});
  by_mark.properties.motw_rule = AttributeRule::Required;

  for (const SearchOptions& options : {by_content, by_attribute, by_mark}) {
    ASSERT_EQ(mkdir(loc.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((loc + "/a").c_str(), 0755), 0);
    for (int i = 0; i < FILES; ++i) dir->file("loc/a/f" + std::to_string(i), "nothing to see");
    bool swapped = false;
    Outcome out = run_in_steps(options, [&](std::uint64_t scanned) {
      if (swapped || scanned < 2) return;  // `a` and one of its files: `a` is open
      ASSERT_EQ(rename((loc + "/a").c_str(), (dir->path() + "/moved").c_str()), 0);
      ASSERT_EQ(symlink(outside.c_str(), (loc + "/a").c_str()), 0);
      swapped = true;
    });
    EXPECT_TRUE(swapped);
    EXPECT_EQ(out.rows().size(), 0u) << "an entry was read through the link";
    // `a` and its files; the listing of `loc` may or may not show the link that took its name.
    EXPECT_EQ(out.counters().scanned - out.counters().skipped_links, FILES + 1u);
    EXPECT_EQ(out.counters().errors, 0u);
    std::filesystem::remove_all(loc);
    std::filesystem::remove_all(dir->path() + "/moved");
  }
}

TEST(SearchWorker, AnExceptionEndsTheWorkerWithoutACompletion) {
  TempTree t;
  t.files("f", 3);
  EXPECT_TRUE(run(request({t.root()})).ended_normally);

  auto calls = std::make_shared<int>(0);
  WorkerClock failing = [calls]() -> TimePoint {
    if (++*calls == 3) throw std::runtime_error("clock broke");
    return TimePoint{};
  };
  // The owner sees the channel close with no completion, and the starter learns of the failure.
  Outcome out = run(request({t.root()}), failing);
  EXPECT_FALSE(out.ended_normally);
  for (const SearchEvent& e : out.events) EXPECT_FALSE(std::holds_alternative<SearchCompleted>(e));
}

}  // namespace
}  // namespace quarvex
