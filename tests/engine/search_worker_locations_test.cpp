// Two or more locations: each entry once, whichever way the locations meet (nested, equal,
// through a link, through a bind mount), counted as each walk met it; and no entry is remembered
// for it, so that a location inside another costs about what the outer one costs alone.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <ostream>
#include <variant>
#include <string>
#include <vector>

#include "engine/search_worker.h"
#include "platform/fs_walk.h"
#include "support/search_worker_run.h"
#include "support/walk_tree.h"

// Every allocation of this test program is counted: a remembered entry costs at least one.
namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quarvex {
namespace {

using test_support::TempTree;
using Paths = std::vector<std::string>;

// What a search gives: the full paths of its rows, sorted with repeats kept, and its final counters.
struct Outcome {
  Paths paths;
  SearchCounters counters;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "scanned " << o.counters.scanned << ", matches " << o.counters.matches << ", errors " << o.counters.errors
      << ", skipped links " << o.counters.skipped_links << ", paths:";
  for (const std::string& p : o.paths) *os << "\n  " << p;
}

enum class RowsAs { Rows, Counted };

Outcome outcome_of(SearchOptions options, RowsAs rows_as) {
  options.rows_as_lines = options.rows_counted_only = rows_as == RowsAs::Counted;
  const test_support::WorkerEvents run =
      test_support::run_worker_collecting(std::move(options), {}, make_cancel_flag());
  Outcome out;
  for (const ResultRow& row : run.rows()) out.paths.emplace_back(row.full_path());
  std::sort(out.paths.begin(), out.paths.end());
  out.counters = std::get<SearchCompleted>(run.events.back()).progress.counters;
  return out;
}

Paths found(std::vector<std::string> roots) {
  SearchOptions options;
  options.roots = std::move(roots);
  return outcome_of(std::move(options), RowsAs::Rows).paths;
}

Paths under(const TempTree& t, const std::string& prefix, const Paths& relative) {
  Paths out;
  for (const std::string& r : relative) out.push_back(t.path(prefix + r));
  std::sort(out.begin(), out.end());
  return out;
}

Paths joined(Paths a, const Paths& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

class LocationsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    t.dir("a");
    t.file("a/x");
    t.dir("a/sub");
    t.file("a/sub/y");
    t.dir("a/sub/deep");
    t.file("a/sub/deep/z");
    t.dir("b");
    t.file("b/w");
    t.link(t.path("b"), "a/to_b");          // a link inside a location, to another
    t.link(t.path("a/sub"), "alias_sub");  // a location spelled through a link
  }
  TempTree t;
  const Paths a_all = {"x", "sub", "sub/y", "sub/deep", "sub/deep/z"};  // a/to_b is a skipped link
  const Paths sub_all = {"y", "deep", "deep/z"};
};

TEST_F(LocationsFixture, EachEntryOnceHoweverTheLocationsMeet) {
  struct Case {
    const char* why;
    std::vector<std::string> roots;
    Paths expected;
  };
  const Case cases[] = {
      {"disjoint", {t.path("a"), t.path("b")}, joined(under(t, "a/", a_all), under(t, "b/", {"w"}))},
      {"nested, outer first", {t.path("a"), t.path("a/sub")}, under(t, "a/", a_all)},
      {"nested, inner first: its entries in its spelling, the outer adds the rest",
       {t.path("a/sub"), t.path("a")}, under(t, "a/", a_all)},
      {"nested twice", {t.path("a"), t.path("a/sub"), t.path("a/sub/deep")}, under(t, "a/", a_all)},
      {"below the root of all", {t.root(), t.path("a/sub")},
       joined(under(t, "", {"a", "b", "b/w"}), under(t, "a/", a_all))},
      {"equal, spelled three ways", {t.path("a"), t.root() + "/a/../a/", t.path("a") + "//."},
       under(t, "a/", a_all)},
      {"inside another through a link, outer first", {t.path("a"), t.path("alias_sub")}, under(t, "a/", a_all)},
      {"inside another through a link, link first", {t.path("alias_sub"), t.path("a")},
       joined(under(t, "alias_sub/", sub_all), under(t, "a/", {"x", "sub"}))},
      {"a link below one location to another is not followed", {t.path("a/to_b"), t.path("a")},
       joined(under(t, "a/to_b/", {"w"}), under(t, "a/", a_all))},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.roots), c.expected) << c.why;
}

TEST_F(LocationsFixture, ABindMountIsAnotherPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  t.dir("a/m");
  if (::mount(t.path("b").c_str(), t.path("a/m").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here";
  }
  // The mount root below a location is left closed like a link; as a location of its own, or its
  // source beside it, it is entered.
  EXPECT_EQ(found({t.path("a"), t.path("a/m")}), joined(under(t, "a/", a_all), under(t, "a/m/", {"w"})));
  EXPECT_EQ(found({t.path("b"), t.path("a/m")}), joined(under(t, "b/", {"w"}), under(t, "a/m/", {"w"})));
  EXPECT_EQ(found({t.path("a/m"), t.path("a")}), joined(under(t, "a/m/", {"w"}), under(t, "a/", a_all)));
  ::umount2(t.path("a/m").c_str(), MNT_DETACH);
}

// What several locations must give, from each one searched alone: every entry once, from the
// first location that reaches it (entries are the same file when their paths below the locations'
// real folders are), while every location walked counts what its walk met, duplicates included.
// A location that is the same folder as one before it adds nothing.
Outcome merged_from_each_alone(const SearchOptions& options, RowsAs rows_as) {
  Outcome out;
  std::vector<std::string> walked;
  std::vector<std::string> keys;
  for (const std::string& root : options.roots) {
    const std::string real = canonical_path(root).value_or(root);
    if (std::find(walked.begin(), walked.end(), real) != walked.end()) continue;
    walked.push_back(real);
    SearchOptions alone = options;
    alone.roots = {root};
    const Outcome its = outcome_of(alone, RowsAs::Rows);
    out.counters.scanned += its.counters.scanned;
    out.counters.errors += its.counters.errors;
    out.counters.skipped_links += its.counters.skipped_links;
    const std::size_t names = root.back() == '/' ? root.size() : root.size() + 1;
    for (const std::string& path : its.paths) {
      std::string key = real + "/" + path.substr(names);
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(std::move(key));
      ++out.counters.matches;
      if (rows_as != RowsAs::Counted) out.paths.push_back(path);
    }
  }
  std::sort(out.paths.begin(), out.paths.end());
  return out;
}

// Two and three locations in every order, among folders nested three deep, the root of them all,
// a folder spelled through a link and one beside them, under the rules that decide what a walk
// reaches: depth limits, folders excluded by name (the inner location's own name among them),
// a name filter and the object type, and the tests after the duplicate check (content, the rows'
// metadata); as rows and counted.
void expect_nesting_as_each_alone(const TempTree& t, const std::vector<std::string>& places,
                                  const std::vector<std::string>& triples_of) {
  struct Rules {
    const char* why;
    void (*set)(SearchOptions&);
  };
  const Rules rules[] = {
      {"everything", [](SearchOptions&) {}},
      {"children only", [](SearchOptions& o) { o.include_subfolders = false; }},
      {"level limit 0", [](SearchOptions& o) { o.level_limit = 0; }},
      {"level limit 1", [](SearchOptions& o) { o.level_limit = 1; }},
      {"level limit 2", [](SearchOptions& o) { o.level_limit = 2; }},
      {"level limit 4, the depth of the whole tree", [](SearchOptions& o) { o.level_limit = 4; }},
      {"level limit 9, below the whole tree", [](SearchOptions& o) { o.level_limit = 9; }},
      {"the inner folder excluded by name", [](SearchOptions& o) { o.exclude_folders_text = "sub"; }},
      {"a folder below it excluded", [](SearchOptions& o) { o.exclude_folders_text = "deep"; }},
      {"a name filter", [](SearchOptions& o) { o.name_pattern = "y;z;deep"; }},
      {"files only", [](SearchOptions& o) { o.object_type = ObjectType::FilesOnly; }},
      {"a content query", [](SearchOptions& o) {
         o.content.enabled = true;
         o.content.pattern = "needle";
       }},
      {"rows with their metadata", [](SearchOptions& o) { o.rows_need_metadata = true; }},
  };
  std::vector<std::vector<std::string>> root_sets;
  for (const std::string& first : places) {
    for (const std::string& second : places) {
      if (second != first) root_sets.push_back({t.path(first), t.path(second)});
    }
  }
  for (const std::string& first : triples_of) {
    for (const std::string& second : triples_of) {
      for (const std::string& third : triples_of) {
        if (first != second && second != third && first != third) {
          root_sets.push_back({t.path(first), t.path(second), t.path(third)});
        }
      }
    }
  }
  for (const Rules& r : rules) {
    for (const auto& roots : root_sets) {
      for (const RowsAs rows_as : {RowsAs::Rows, RowsAs::Counted}) {
        SearchOptions options;
        options.roots = roots;
        r.set(options);
        std::string named;
        for (const std::string& root : roots) named += " " + root.substr(t.root().size());
        EXPECT_EQ(outcome_of(options, rows_as), merged_from_each_alone(options, rows_as))
            << r.why << (rows_as == RowsAs::Rows ? " (rows):" : " (counted):") << named;
      }
    }
  }
}

class NestingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    t.dir("top");
    t.file("top/t");
    t.dir("top/a");
    t.file("top/a/x");
    t.dir("top/a/sub");
    t.file("top/a/sub/y", "a needle\n");
    t.link(t.path("top/b"), "top/a/sub/to_b");  // counted as a skipped link by every walk over it
    t.dir("top/a/sub/deep");
    t.file("top/a/sub/deep/z", "needle\n");
    t.dir("top/a/sub/deep/more");
    t.file("top/a/sub/deep/more/w");
    t.dir("top/b");
    t.file("top/b/w");
    t.link(t.path("top/a/sub"), "top/alias_sub");
  }
  TempTree t;
  const std::vector<std::string> places = {"top", "top/a", "top/a/sub", "top/a/sub/deep", "top/alias_sub", "top/b"};
  const std::vector<std::string> triples_of = {"top", "top/a", "top/a/sub", "top/a/sub/deep", "top/alias_sub"};
};

TEST_F(NestingFixture, NestedLocationsGiveWhatEachGivesAloneOnce) {
  expect_nesting_as_each_alone(t, places, triples_of);
}

// A folder that cannot be listed, below the inner location: neither walk gets its entries, and
// each counts the error.
TEST_F(NestingFixture, NestedOverAFolderThatCannotBeListedWhenNotPrivileged) {
  if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  t.dir("top/a/sub/deep/locked");
  t.file("top/a/sub/deep/locked/hidden");
  ASSERT_EQ(chmod(t.path("top/a/sub/deep/locked").c_str(), 0), 0);
  expect_nesting_as_each_alone(t, {"top/a", "top/a/sub", "top/a/sub/deep"}, {"top/a", "top/a/sub", "top/a/sub/deep"});
}

// A file system mounted below the outer location is left closed by its walk; as a location of
// its own it is entered, inside the outer or with the outer inside another location.
TEST_F(NestingFixture, NestedAroundAMountRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  t.dir("top/a/sub/m");
  if (::mount(t.path("top/b").c_str(), t.path("top/a/sub/m").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here";
  }
  expect_nesting_as_each_alone(t, {"top/a", "top/a/sub", "top/a/sub/m", "top/b"},
                               {"top/a", "top/a/sub", "top/a/sub/m"});
  ::umount2(t.path("top/a/sub/m").c_str(), MNT_DETACH);
}

// A second location that meets no other (here: a folder of one file) adds about its own
// entries' allocations, not one or more for each entry of the first.
TEST(SearchWorkerLocations, ADisjointSecondLocationRemembersNothing) {
  TempTree t;
  t.dir("big");
  constexpr std::size_t FILES = 4000;
  for (std::size_t i = 0; i < FILES; ++i) t.file("big/file-with-a-longer-name-" + std::to_string(i));
  t.dir("one");
  t.file("one/only");
  const auto allocations_of = [](std::vector<std::string> roots, std::size_t rows) {
    const std::size_t before = allocations.load();
    EXPECT_EQ(found(std::move(roots)).size(), rows);
    return allocations.load() - before;
  };
  const std::size_t alone = allocations_of({t.path("big")}, FILES);
  const std::size_t with_second = allocations_of({t.path("big"), t.path("one")}, FILES + 1);
  EXPECT_LT(with_second, alone + FILES / 4) << "alone " << alone << ", with a second location " << with_second;
}

// A big location inside another, in either order, adds about nothing to what the outer one
// allocates alone: no entry is remembered, and the walk over the same folder is not made again.
TEST(SearchWorkerLocations, ANestedLocationRemembersNothing) {
  TempTree t;
  t.dir("outer");
  t.dir("outer/inner");
  constexpr std::size_t FILES = 4000;
  for (std::size_t i = 0; i < FILES; ++i) t.file("outer/inner/file-with-a-longer-name-" + std::to_string(i));
  const auto allocations_of = [](std::vector<std::string> roots) {
    const std::size_t before = allocations.load();
    EXPECT_EQ(found(std::move(roots)).size(), FILES + 1);
    return allocations.load() - before;
  };
  const std::size_t alone = allocations_of({t.path("outer")});
  for (const auto& roots : {std::vector<std::string>{t.path("outer"), t.path("outer/inner")},
                            std::vector<std::string>{t.path("outer/inner"), t.path("outer")}}) {
    const std::size_t nested = allocations_of(roots);
    EXPECT_LT(nested, alone + FILES / 4) << "alone " << alone << ", nested " << nested << " from " << roots[0];
  }
}

}  // namespace
}  // namespace quarvex
