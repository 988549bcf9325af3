// What the search worker leaves out is never read, on any of its threads: no folder below an
// excluded one, or below the depth limit, is opened (not even one that cannot be, nor a FIFO)
// or listed, whatever the threads listing ahead of the walk get to first. Every open the process
// makes goes through this program's own `openat` while a search runs, and the tree lies on tmpfs,
// whose access times show every listing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/search_worker.h"
#include "support/search_worker_run.h"
#include "support/walk_tree.h"

namespace {

std::atomic<bool> noting_opens = false;
std::mutex opened_mutex;
std::vector<std::string> opened;  // the names or paths opened while noting, failed opens too

}  // namespace

// Every call of the walk's (and its threads') reaches the system through here.
extern "C" int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (noting_opens.load()) {
    const std::lock_guard lock(opened_mutex);
    opened.emplace_back(path);
  }
  return static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
}

namespace quarvex {
namespace {

using test_support::TempTree;

const timespec AGED{1'000'000'000, 0};  // long before any folder here was made or changed

// Forty folders "top_N" (each with two levels of folders, a file and a FIFO) and one "top_locked"
// that nobody but root may list, beside forty "keep_N" with two levels of folders each. The
// names below the top level tell the trees apart: "inner_" below the top_ folders, "kept_" below
// the keep_ ones. Returns every folder and the FIFOs, relative to the root, with their access
// times set long before their last change (so that any listing moves them).
std::vector<std::string> make_tree(const TempTree& t) {
  std::vector<std::string> made;
  auto dir = [&](const std::string& rel) {
    t.dir(rel);
    made.push_back(rel);
  };
  for (int i = 0; i < 40; ++i) {
    const std::string top = "top_" + std::to_string(i);
    const std::string keep = "keep_" + std::to_string(i);
    for (const std::string& folder : {top, top + "/inner_a", top + "/inner_a/inner_b", keep, keep + "/kept_x",
                                      keep + "/kept_x/kept_y"}) {
      dir(folder);
    }
    t.file(top + "/inner_file");
    t.file(keep + "/kept_file");
    EXPECT_EQ(mkfifo(t.path(top + "/inner_pipe").c_str(), 0644), 0);
    made.push_back(top + "/inner_pipe");
  }
  dir("top_locked");
  dir("top_locked/inner_c");
  dir("top_3/inner_locked");
  dir("top_3/inner_locked/inner_d");
  const timespec times[2] = {AGED, {0, UTIME_OMIT}};
  for (const std::string& rel : made) EXPECT_EQ(utimensat(AT_FDCWD, t.path(rel).c_str(), times, 0), 0) << rel;
  return made;
}

const char* const LOCKED[] = {"top_locked", "top_3/inner_locked"};

SearchCounters counters_of(const test_support::WorkerEvents& run) {
  return std::get<SearchCompleted>(run.events.back()).progress.counters;
}

TEST(SearchWorkerLeftOut, NothingLeftOutIsOpenedOrListedAheadAsRootOrWhenNotPrivileged) {
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no tmpfs at /dev/shm";
  TempTree t("/dev/shm");
  ASSERT_FALSE(t.root().empty());
  const std::vector<std::string> made = make_tree(t);
  for (const char* rel : LOCKED) ASSERT_EQ(chmod(t.path(rel).c_str(), 0), 0);

  struct Case {
    const char* what;
    const char* exclude_folders;
    std::optional<std::uint64_t> level_limit;
    // Names and paths that may be opened: none with these in them.
    std::vector<std::string_view> never_opened;
  };
  for (const Case& c : {Case{"excluded top_*", "top_*", std::nullopt, {"top_", "inner_"}},
                        Case{"one level below the location", "", 1, {"inner_", "kept_"}}}) {
    SearchOptions options;
    options.roots = {t.root()};
    options.exclude_folders_text = c.exclude_folders;
    options.level_limit = c.level_limit;
    options.rows_need_metadata = false;
    // A batch after every item, which the owner takes slowly: the walk waits for the owner while
    // the threads listing ahead go on as far as they may.
    auto run = [&](std::size_t listing_threads) {
      WorkerSetup setup;
      setup.clock = test_support::stepping_clock();
      setup.listing_threads = listing_threads;
      return test_support::run_worker_collecting(options, std::move(setup), make_cancel_flag(), {},
                                                 std::chrono::microseconds(300));
    };
    const test_support::WorkerEvents alone = run(0);
    opened.clear();
    noting_opens = true;
    const test_support::WorkerEvents ahead = run(8);
    noting_opens = false;

    EXPECT_EQ(ahead.rows(), alone.rows()) << c.what;
    EXPECT_EQ(counters_of(ahead), counters_of(alone)) << c.what;
    ASSERT_GT(opened.size(), 40u) << c.what << ": the opens were not seen";
    auto left_out = [&](std::string_view name) {
      return std::any_of(c.never_opened.begin(), c.never_opened.end(),
                         [&](std::string_view part) { return name.find(part) != std::string_view::npos; });
    };
    std::vector<std::string> opened_left_out;
    std::copy_if(opened.begin(), opened.end(), std::back_inserter(opened_left_out), left_out);
    EXPECT_EQ(opened_left_out, std::vector<std::string>{}) << c.what;
    // The locked folders' access times are read as their owner may.
    for (const char* rel : LOCKED) ASSERT_EQ(chmod(t.path(rel).c_str(), 0700), 0);
    std::vector<std::string> listed_left_out;
    std::size_t listed = 0;
    for (const std::string& rel : made) {
      struct stat st {};
      ASSERT_EQ(lstat(t.path(rel).c_str(), &st), 0) << rel;
      if (st.st_atim.tv_sec == AGED.tv_sec) continue;
      ++listed;
      if (left_out(rel)) listed_left_out.push_back(rel);
    }
    EXPECT_EQ(listed_left_out, std::vector<std::string>{}) << c.what;
    EXPECT_GT(listed, 0u) << c.what << ": no listing moved an access time here";
    // Aged again for the next case.
    const timespec times[2] = {AGED, {0, UTIME_OMIT}};
    for (const std::string& rel : made) utimensat(AT_FDCWD, t.path(rel).c_str(), times, 0);
    for (const char* rel : LOCKED) ASSERT_EQ(chmod(t.path(rel).c_str(), 0), 0);
  }
}

}  // namespace
}  // namespace quarvex
