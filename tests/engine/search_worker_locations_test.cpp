// Two or more locations: each entry once, whichever way the locations meet (nested, equal,
// through a link, through a bind mount), and a location that meets no other costs only its own
// entries: nothing is remembered of entries no second walk can reach.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/search_worker.h"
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

// The full paths of every row, sorted, repeats kept.
Paths found(std::vector<std::string> roots) {
  SearchOptions options;
  options.roots = std::move(roots);
  const test_support::WorkerEvents run = test_support::run_worker_collecting(std::move(options), {}, make_cancel_flag());
  Paths paths;
  for (const ResultRow& row : run.rows()) paths.emplace_back(row.full_path());
  std::sort(paths.begin(), paths.end());
  return paths;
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

}  // namespace
}  // namespace quarvex
