// What one location's walk tells the walk of another over the same folder, fed walker items by
// hand: the folders a walk could not list (wholly, or after some entries) are what the other walk
// still delivers, and a folder walked whole is left closed with what walking it again would count.
#include "engine/location_overlap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarvex {
namespace {

WalkItem entry(const std::string& path, std::uint64_t depth, WalkEntryType type = WalkEntryType::File) {
  WalkItem item;
  item.path = path;
  item.name_offset = path.find_last_of('/') + 1;
  item.depth = depth;
  item.type = type;
  return item;
}
WalkItem folder(const std::string& path, std::uint64_t depth) { return entry(path, depth, WalkEntryType::Directory); }
WalkItem listing_failed(const std::string& path, std::uint64_t depth) {
  WalkItem item = folder(path, depth);
  item.is_error = true;
  return item;
}

// Feeds a walk its items as the worker does; every folder is entered (as the walker would).
void walk(LocationOverlap::Walk& w, const std::vector<WalkItem>& items) {
  for (const WalkItem& item : items) {
    w.arrive(item);
    if (item.is_error) continue;
    if (item.is_dir()) {
      EXPECT_FALSE(w.entering(item)) << item.path << ": nothing was walked before it";
    }
    w.count(item, item.name(), 1, 0, item.type == WalkEntryType::Symlink ? 1 : 0);
  }
}

// Which of `paths` (entries of the walk, at their depths) the walk finds delivered before.
std::vector<std::string> met_before(LocationOverlap::Walk& w, const std::vector<WalkItem>& items) {
  std::vector<std::string> met;
  for (const WalkItem& item : items) {
    w.arrive(item);
    if (w.delivered_before(item, item.name())) met.push_back(item.path);
  }
  return met;
}

// Locations are walked in the order of their keys.
const std::vector<std::string> OUTER_FIRST = {"/r/", "/r/in/"};
const std::vector<std::string> INNER_FIRST = {"/r/in/", "/r/"};

TEST(LocationOverlap, TheOuterWalksMissesAreWhatTheInnerWalkStillDelivers) {
  struct Case {
    const char* why;
    std::vector<WalkItem> outer;
    bool whole;                    // the inner location need not be walked at all
    std::vector<std::string> met;  // otherwise: the inner walk's entries met before
  };
  const Case cases[] = {
      {"listed whole", {folder("/r/in", 1), folder("/r/in/f", 2), entry("/r/in/f/a", 3), entry("/r/in/f/b", 3)},
       true, {}},
      {"a folder below that cannot be opened",
       {folder("/r/in", 1), folder("/r/in/f", 2), listing_failed("/r/in/f", 2)},
       false, {"/r/in/f"}},
      {"a folder whose listing fails after an entry",
       {folder("/r/in", 1), folder("/r/in/f", 2), entry("/r/in/f/a", 3), listing_failed("/r/in/f", 2)},
       false, {"/r/in/f", "/r/in/f/a"}},
      {"a listing that fails after a folder's whole subtree",
       {folder("/r/in", 1), folder("/r/in/f", 2), folder("/r/in/f/s", 3), entry("/r/in/f/s/c", 4),
        listing_failed("/r/in/f", 2)},
       false, {"/r/in/f", "/r/in/f/s", "/r/in/f/s/c"}},
      {"the inner folder itself cannot be opened", {folder("/r/in", 1), listing_failed("/r/in", 1)}, false, {}},
      {"a folder beside it that cannot be opened is none of its concern",
       {folder("/r/in", 1), folder("/r/in/f", 2), entry("/r/in/f/a", 3), entry("/r/in/f/b", 3),
        folder("/r/other", 1), listing_failed("/r/other", 1)},
       true, {}},
  };
  const std::vector<WalkItem> inner = {folder("/r/in/f", 1), entry("/r/in/f/a", 2), entry("/r/in/f/b", 2),
                                       folder("/r/in/f/s", 2), entry("/r/in/f/s/c", 3)};
  for (const Case& c : cases) {
    LocationOverlap overlap(OUTER_FIRST);
    {
      LocationOverlap::Walk outer(overlap, 0, "/r", std::nullopt);
      walk(outer, c.outer);
    }
    LocationOverlap::Walk w(overlap, 1, "/r/in", std::nullopt);
    EXPECT_EQ(w.covered_whole().has_value(), c.whole) << c.why;
    if (!c.whole) {
      EXPECT_EQ(met_before(w, inner), c.met) << c.why;
    }
  }
}

TEST(LocationOverlap, AnOuterWalkWithADepthLimitDeliveredTheInnerOnlyThatDeep) {
  LocationOverlap overlap(OUTER_FIRST);
  {
    LocationOverlap::Walk outer(overlap, 0, "/r/", 2);
    walk(outer, {folder("/r/in", 1), folder("/r/in/f", 2)});
  }
  LocationOverlap::Walk w(overlap, 1, "/r/in", 2);
  EXPECT_FALSE(w.covered_whole());
  EXPECT_EQ(met_before(w, {folder("/r/in/f", 1), entry("/r/in/f/a", 2)}), std::vector<std::string>{"/r/in/f"});
}

TEST(LocationOverlap, ADepthLimitThatCutsNothingOffLeavesNothingToWalk) {
  LocationOverlap overlap(OUTER_FIRST);
  {
    LocationOverlap::Walk outer(overlap, 0, "/r", 2);
    walk(outer, {folder("/r/in", 1), entry("/r/in/a", 2), entry("/r/in/l", 2, WalkEntryType::Symlink)});
  }
  LocationOverlap::Walk w(overlap, 1, "/r/in", 2);
  const std::optional<SearchCounters> adds = w.covered_whole();
  ASSERT_TRUE(adds);
  EXPECT_EQ(adds->scanned, 2u);
  EXPECT_EQ(adds->skipped_links, 1u);
}

TEST(LocationOverlap, AnInnerLocationWalkedFirstIsLeftClosedOrCheckedByTheOuter) {
  const std::vector<WalkItem> inner_items = {entry("/r/in/a", 1), entry("/r/in/l", 1, WalkEntryType::Symlink),
                                             folder("/r/in/d", 1), entry("/r/in/d/b", 2)};
  {
    // Listed whole: what the outer walk would count below it, down to its own limit.
    for (const std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(2)}) {
      LocationOverlap overlap(INNER_FIRST);
      {
        LocationOverlap::Walk inner(overlap, 0, "/r/in", limit);
        walk(inner, inner_items);
      }
      LocationOverlap::Walk outer(overlap, 1, "/r", limit);
      outer.arrive(folder("/r/in", 1));
      const std::optional<SearchCounters> adds = outer.entering(folder("/r/in", 1));
      ASSERT_TRUE(adds);
      EXPECT_EQ(adds->scanned, limit ? 3u : 4u);
      EXPECT_EQ(adds->skipped_links, 1u);
      EXPECT_EQ(adds->matches, 0u);
    }
  }
  // A listing that failed after one entry: the outer walk enters and finds that one met.
  LocationOverlap overlap(INNER_FIRST);
  {
    LocationOverlap::Walk inner(overlap, 0, "/r/in", std::nullopt);
    walk(inner, {folder("/r/in/d", 1), entry("/r/in/d/b", 2), listing_failed("/r/in/d", 1)});
  }
  LocationOverlap::Walk outer(overlap, 1, "/r", std::nullopt);
  outer.arrive(folder("/r/in", 1));
  EXPECT_FALSE(outer.entering(folder("/r/in", 1)));
  EXPECT_EQ(met_before(outer, {folder("/r/in/d", 2), entry("/r/in/d/b", 3), entry("/r/in/d/c", 3), entry("/r/x", 1)}),
            (std::vector<std::string>{"/r/in/d", "/r/in/d/b"}));
}

}  // namespace
}  // namespace quarvex
