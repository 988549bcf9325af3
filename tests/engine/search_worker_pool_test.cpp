// The search worker with its content tested on several reader threads gives exactly what it gives
// testing on its own thread: the same rows, counters and batches in the same order, the same
// errors, a cancel that still cuts the walk short, and bounded descriptors; the same where the
// readers only read the rows' metadata; and rows without metadata when the request does not want
// it.
#include "engine/search_worker.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/search_worker_run.h"
#include "support/walk_tree.h"

namespace quarvex {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;
using test_support::frozen_clock;
using test_support::stepping_clock;
using test_support::open_descriptors;
using test_support::TempTree;

struct Events : test_support::WorkerEvents {
  const SearchCompleted& completed() const { return std::get<SearchCompleted>(events.back()); }
};

Events run(SearchOptions options, std::size_t threads, WorkerClock clock, CancelFlag cancel = make_cancel_flag()) {
  WorkerSetup setup;
  setup.clock = std::move(clock);
  setup.content_threads = threads;
  return Events{test_support::run_worker_collecting(std::move(options), std::move(setup), std::move(cancel))};
}

// Four readers, with the cancel raised at the given read of the worker's clock.
Events run_cancelled_at(const SearchOptions& options, int raise_at) {
  CancelFlag cancel = make_cancel_flag();
  auto calls = std::make_shared<int>(0);
  WorkerClock raise_later = [cancel, calls, raise_at] {
    if (++*calls == raise_at) cancel->store(true);
    return TimePoint{};
  };
  return run(options, 4, raise_later, cancel);
}

// The whole event stream, batch by batch: progress, then every row.
void expect_same_events(const Events& one, const Events& many, const std::string& what) {
  ASSERT_EQ(one.events.size(), many.events.size()) << what;
  for (std::size_t i = 0; i < one.events.size(); ++i) {
    ASSERT_EQ(one.events[i].index(), many.events[i].index()) << what << ", event " << i;
    if (auto* a = std::get_if<SearchBatch>(&one.events[i])) {
      const auto& b = std::get<SearchBatch>(many.events[i]);
      EXPECT_EQ(a->progress, b.progress) << what << ", batch " << i;
      ASSERT_EQ(a->rows, b.rows) << what << ", batch " << i;
    } else {
      const auto& a_done = std::get<SearchCompleted>(one.events[i]);
      const auto& b_done = std::get<SearchCompleted>(many.events[i]);
      EXPECT_EQ(a_done.progress, b_done.progress) << what;
      EXPECT_EQ(a_done.message, b_done.message) << what;
    }
  }
}

// Files of many sizes (empty to 600 KiB) in several folders, with the needle at the start, at
// the end or nowhere, binary files, UTF-16 text, a FIFO and links among them, and files with one
// line longer than the RegEx mode takes (each an error there).
void make_mixed_tree(const TempTree& t) {
  const std::size_t sizes[] = {0, 1, 90, 700, 8191, 8192, 8193, 40000, 65536, 200000, 600000};
  int n = 0;
  for (int d = 0; d < 6; ++d) {
    const std::string folder = "d" + std::to_string(d);
    t.dir(folder);
    t.dir(folder + "/sub");
    for (int f = 0; f < 70; ++f, ++n) {
      const std::size_t size = sizes[n % std::size(sizes)];
      std::string content(size, 'a');
      for (std::size_t i = 79; i < size; i += 80) content[i] = '\n';
      if (n % 3 == 0 && size >= 6) content.replace(0, 6, "needle");
      if (n % 5 == 1 && size >= 6) content.replace(size - 6, 6, "needle");
      if (n % 7 == 2 && size >= 1) content[size / 2] = '\0';
      const std::string name = (f % 4 == 0 ? folder + "/sub/f" : folder + "/f") + std::to_string(f) + ".txt";
      t.file(name, content);
    }
    t.file(folder + "/utf16.txt", std::string("\xFF\xFEn\0e\0e\0d\0l\0e\0", 14));
    t.link(folder + "/f0.txt", folder + "/link.txt");
  }
  ASSERT_EQ(mkfifo(t.path("d0/fifo").c_str(), 0644), 0);
  for (int i = 0; i < 3; ++i) t.file("d3/long" + std::to_string(i) + ".txt", std::string(9 << 20, 'x') + "\nneedle\n");
}

SearchOptions content_request(const std::string& root, ContentMode mode, const std::string& pattern) {
  SearchOptions options;
  options.roots = {root};
  options.content.enabled = true;
  options.content.mode = mode;
  options.content.pattern = pattern;
  return options;
}

Events run_listing(SearchOptions options, std::size_t listing_threads, std::size_t content_threads = 1) {
  WorkerSetup setup;
  setup.clock = frozen_clock();
  setup.content_threads = content_threads;
  setup.listing_threads = listing_threads;
  return Events{test_support::run_worker_collecting(std::move(options), std::move(setup), make_cancel_flag())};
}

TEST(SearchWorkerPool, FoldersListedAheadGiveTheEventsOfTheOneThreadWalk) {
  // 1,400 folders of a few entries each, a wide folder, links, and files with the needle.
  TempTree t;
  t.branching(4, 5, 3);
  t.dir("wide");
  t.files("wide/file", 6000);
  t.branching(3, 2, 1, "wide");
  t.link("d0", "d0/d1/up");
  for (const char* name : {"d0/d1/f0", "d3/d2/d1/f2", "wide/file77"}) t.file(name, "a needle here");

  SearchOptions plain;
  plain.roots = {t.root()};
  SearchOptions paths_only = plain;
  paths_only.rows_need_metadata = false;
  SearchOptions names = plain;
  names.name_pattern = "f1;d2";
  names.exclude_folders_text = "d3;wid*";
  SearchOptions shallow = plain;
  shallow.level_limit = 2;
  shallow.object_type = ObjectType::FoldersOnly;
  SearchOptions content = content_request(t.root(), ContentMode::Text, "needle");
  SearchOptions content_on_readers = content;
  struct Case {
    const char* what;
    const SearchOptions& options;
    std::size_t content_threads;
  };
  for (const Case& c : {Case{"plain walk", plain, 1}, Case{"paths only", paths_only, 1},
                        Case{"names and excluded folders", names, 1},
                        Case{"folders only, two levels", shallow, 1}, Case{"content", content, 1},
                        Case{"content on four readers", content_on_readers, 4}}) {
    const Events one = run_listing(c.options, 0, c.content_threads);
    ASSERT_GT(one.completed().progress.counters.scanned, 0u) << c.what;
    for (std::size_t threads : {1u, 16u}) {
      expect_same_events(one, run_listing(c.options, threads, c.content_threads),
                         std::string(c.what) + ", " + std::to_string(threads) + " listing threads");
    }
  }
}

TEST(SearchWorkerPool, ManyReadersGiveTheSameEventsAsOne) {
  TempTree t;
  make_mixed_tree(t);
  struct Query {
    const char* what;
    ContentMode mode;
    const char* pattern;
    bool skip_binary;
  };
  const Query queries[] = {
      {"literal", ContentMode::Text, "needle", false},
      {"literal skipping binary files", ContentMode::Text, "NEEDLE", true},
      {"regex, with lines too long", ContentMode::Regex, "ne+dle$", false},
      {"HEX", ContentMode::Hex, "6E 65 65 ?? 6C 65", false},
  };
  for (const Query& q : queries) {
    for (const bool metadata : {true, false}) {
      SearchOptions options = content_request(t.root(), q.mode, q.pattern);
      options.content.skip_binary = q.skip_binary;
      options.rows_need_metadata = metadata;
      const std::string what = std::string(q.what) + (metadata ? "" : ", no metadata");
      // Batches of exactly 128 rows, and a batch after every item.
      for (const bool stepping : {false, true}) {
        const Events one = run(options, 1, stepping ? stepping_clock() : frozen_clock());
        const Events four = run(options, 4, stepping ? stepping_clock() : frozen_clock());
        ASSERT_GT(one.rows().size(), 50u) << what;
        expect_same_events(one, four, what + (stepping ? ", a batch per item" : ", batches of 128"));
        if (q.mode == ContentMode::Regex) {
          EXPECT_EQ(one.completed().progress.counters.errors, 3u) << what;
        }
      }
    }
  }
}

TEST(SearchWorkerPool, MetadataReadByTheReadersGivesTheSameEventsAsOne) {
  // No content test: only the rows' size and time are read on the readers, a whole batch at a
  // time, and the batches go out in walk order.
  TempTree t;
  make_mixed_tree(t);
  // The readers make the rows: names and folders that are not UTF-8 keep their raw path.
  t.dir("bad\xFF");
  t.file("bad\xFF/f1\xFE.txt", "x");
  for (const char* pattern : {"", "*.txt", "f1*"}) {
    SearchOptions options;
    options.roots = {t.root()};
    options.name_pattern = pattern;
    for (const bool stepping : {false, true}) {
      const Events one = run(options, 1, stepping ? stepping_clock() : frozen_clock());
      const Events four = run(options, 4, stepping ? stepping_clock() : frozen_clock());
      ASSERT_GT(one.rows().size(), 20u) << pattern;
      expect_same_events(one, four, std::string("names ") + pattern + (stepping ? ", a batch per item" : ""));
      const std::vector<ResultRow> rows = four.rows();
      const auto odd = std::find_if(rows.begin(), rows.end(), [](const ResultRow& row) {
        return row.full_path().ends_with("/bad\xFF/f1\xFE.txt");
      });
      ASSERT_NE(odd, rows.end()) << pattern;
      EXPECT_EQ(odd->name(), "f1\uFFFD.txt");
      EXPECT_TRUE(odd->location().ends_with("/bad\uFFFD"));
      EXPECT_EQ(odd->size, 1u);
    }
  }
}

TEST(SearchWorkerPool, ABusyOwnerGetsTheSameEventsAsFromOneThread) {
  // The owner takes an event every millisecond: the batches read wait for room in the channel,
  // and once too many wait, so does the walk. Nothing is lost, repeated or reordered.
  TempTree t;
  t.files("f", 12000);
  SearchOptions options;
  options.roots = {t.root()};
  const Events one = run(options, 1, frozen_clock());
  WorkerSetup setup;
  setup.clock = frozen_clock();
  setup.content_threads = 4;
  const Events busy{test_support::run_worker_collecting(options, std::move(setup), make_cancel_flag(), {},
                                                        std::chrono::milliseconds(1))};
  ASSERT_GT(busy.events.size(), 16u + 48u + 8u);
  expect_same_events(one, busy, "a busy owner");
}

TEST(SearchWorkerPool, CancelWhileTheReadersReadMetadataKeepsEveryCountedRow) {
  TempTree t;
  t.files("f", 3000);
  SearchOptions options;
  options.roots = {t.root()};
  const std::vector<ResultRow> all = run(options, 1, frozen_clock()).rows();
  for (const int raise_at : {1, 50, 400}) {
    const Events out = run_cancelled_at(options, raise_at);
    const std::vector<ResultRow> rows = out.rows();
    const SearchCompleted& done = out.completed();
    EXPECT_TRUE(done.progress.cancelled);
    // Every entry the walk handed out before the cancel is a row, as on one thread; the walk
    // stops within the readers' bounded ring.
    EXPECT_LT(rows.size(), all.size()) << "raised at " << raise_at;
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin())) << "raised at " << raise_at;
    EXPECT_EQ(done.progress.counters.matches, rows.size());
    EXPECT_EQ(done.progress.counters.scanned, rows.size());
  }
}

TEST(SearchWorkerPool, RowsCarryMetadataOnlyWhenAsked) {
  TempTree t;
  t.dir("d");
  t.file("d/needle.txt", "a needle here");
  t.file("d/plain.txt", "nothing");
  const std::string root = t.root();
  struct Case {
    const char* what;
    bool content;
    bool size_filter;
  };
  for (const Case c : {Case{"names", false, false}, Case{"content", true, false}, Case{"size filter", false, true}}) {
    for (const bool metadata : {true, false}) {
      SearchOptions options;
      options.roots = {root};
      options.rows_need_metadata = metadata;
      if (c.content) {
        options.content.enabled = true;
        options.content.pattern = "needle";
      }
      if (c.size_filter) {
        options.properties.size_mode = SizeMode::AtLeast;
        options.properties.size_text = "10";
      }
      const Events out = run(options, 4, frozen_clock());
      const std::vector<ResultRow> rows = out.rows();
      ASSERT_FALSE(rows.empty()) << c.what;
      for (const ResultRow& row : rows) {
        struct stat st {};
        ASSERT_EQ(lstat(std::string(row.full_path()).c_str(), &st), 0);
        if (!metadata) {
          EXPECT_FALSE(row.size) << c.what << " " << row.full_path();
          EXPECT_FALSE(row.modified) << c.what << " " << row.full_path();
          continue;
        }
        ASSERT_TRUE(row.modified) << c.what << " " << row.full_path();
        EXPECT_EQ(*row.modified / 10'000'000 - 11'644'473'600, st.st_mtim.tv_sec) << c.what;
        if (row.is_dir) {
          EXPECT_FALSE(row.size);
        } else {
          ASSERT_TRUE(row.size) << c.what << " " << row.full_path();
          EXPECT_EQ(*row.size, static_cast<std::uint64_t>(st.st_size)) << c.what;
        }
      }
      // Only what the rows carry differs; which rows and the counts do not.
      SearchOptions other = options;
      other.rows_need_metadata = !metadata;
      const Events flipped = run(other, 1, frozen_clock());
      EXPECT_EQ(flipped.rows().size(), rows.size()) << c.what;
      EXPECT_EQ(flipped.completed().progress.counters, out.completed().progress.counters) << c.what;
    }
  }
}

TEST(SearchWorkerPool, CancelDuringTheTestsKeepsAPrefixOfTheRows) {
  // Large files without the needle among small ones with it: when the cancel comes, later small
  // files have matched while an earlier large one is still being read. Their rows must not come.
  TempTree t;
  t.dir("d");
  for (int i = 0; i < 160; ++i) {
    t.file("d/f" + std::to_string(i), i % 2 ? std::string(2000, 'b') + "needle" : std::string(1 << 20, 'b'));
  }
  const SearchOptions options = content_request(t.root(), ContentMode::Text, "needle");
  const std::vector<ResultRow> all = run(options, 1, frozen_clock()).rows();
  ASSERT_EQ(all.size(), 80u);
  for (const int raise_at : {1, 3, 10, 30}) {
    // The clock is read once per handled item: the cancel comes while later files are in the
    // readers' hands.
    const Events out = run_cancelled_at(options, raise_at);
    const std::vector<ResultRow> rows = out.rows();
    const SearchCompleted& done = out.completed();
    EXPECT_TRUE(done.progress.cancelled);
    // Readers may have answered every file before the cancel: then all rows are the prefix.
    ASSERT_LE(rows.size(), all.size()) << "raised at " << raise_at;
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin())) << "not the first rows, raised at " << raise_at;
    EXPECT_EQ(done.progress.counters.matches, rows.size());
    EXPECT_EQ(done.progress.counters.errors, 0u);
    EXPECT_LE(done.progress.counters.scanned, 161u);
    // Only the last batch (before the completion) may carry the cancel.
    for (std::size_t i = 0; i + 2 < out.events.size(); ++i)
      EXPECT_FALSE(std::get<SearchBatch>(out.events[i]).progress.cancelled);
  }
}

TEST(SearchWorkerPool, FoldersHeldForTheMetadataReadsAreBounded) {
  // One file in each of 400 folders: every batch being read holds the folders of its rows open.
  TempTree t;
  for (int d = 0; d < 400; ++d) {
    t.dir("d" + std::to_string(d));
    t.file("d" + std::to_string(d) + "/f", "x");
  }
  SearchOptions options;
  options.roots = {t.root()};
  const Events one = run(options, 1, frozen_clock());
  const std::size_t baseline = open_descriptors();
  auto most = std::make_shared<std::size_t>(0);
  WorkerClock counting = [most] {
    *most = std::max(*most, open_descriptors());
    return TimePoint{};
  };
  // A soft limit that leaves 120 descriptors spare (above the 16 the program keeps for itself):
  // the batches in reading may hold 60 folders, fewer than they would hold here (about 70).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 16 + 120;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const Events four = run(options, 4, counting);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  expect_same_events(one, four, "one file a folder");
  // The walker holds two here (the location and the folder it lists).
  EXPECT_LE(*most, baseline + 60 + 2 + 2);
}

TEST(SearchWorkerPool, FoldersHeldForTheTestsAreBounded) {
  // One file in each of 400 folders: every test in flight holds its own folder open.
  TempTree t;
  for (int d = 0; d < 400; ++d) {
    t.dir("d" + std::to_string(d));
    t.file("d" + std::to_string(d) + "/f", std::string(30000, 'c'));
  }
  const std::size_t baseline = open_descriptors();
  auto most = std::make_shared<std::size_t>(0);
  WorkerClock counting = [most] {
    *most = std::max(*most, open_descriptors());
    return TimePoint{};
  };
  const Events out = run(content_request(t.root(), ContentMode::Text, "needle"), 8, counting);
  EXPECT_EQ(out.completed().progress.counters.scanned, 800u);
  // The walker's own (32 at most), one per folder run in flight (64 at most), one file per reader.
  EXPECT_LE(*most, baseline + 32 + 64 + 8 + 2);
}

}  // namespace
}  // namespace quarvex
