// Where search locations lie one inside another: what one location's walk delivered below a folder
// that another location also covers, so that the other walk knows its duplicates without a key per entry.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/result_row.h"
#include "platform/fs_walk.h"

namespace quarvex {

// What walking entries met before adds to `to`: their counts, never a match.
inline void add_walk_counts(SearchCounters& to, const SearchCounters& walked) {
  to.scanned += walked.scanned;
  to.errors += walked.errors;
  to.skipped_links += walked.skipped_links;
}

// What a walk delivered below one folder it entered: every entry down to `reach` levels below it
// (absent: no limit) except in the folders whose listing failed (but the entries they gave before
// it failed), and, by depth, what walking the folder again would add to the counters of entries
// met before (scanned, skipped links and names that could not be tested; such entries add nothing
// more).
class Coverage {
 public:
  explicit Coverage(std::optional<std::uint64_t> reach) : reach_(reach) {}

  // Whether the entry `name`, `depth` levels below the folder, in the folder at `folder`
  // (relative to it, "" for the folder itself), was delivered.
  bool delivered(std::uint64_t depth, std::string_view folder, std::string_view name) const;
  // Nothing was missed below the folder down to `depth` levels (absent: every level): walking
  // it again that far only meets entries met.
  bool covers_down_to(std::optional<std::uint64_t> depth) const;
  // What walking the folder again down to `depth` levels (absent: all of them) adds.
  SearchCounters counts_to(std::optional<std::uint64_t> depth) const;

  // The walk could not list `folder` (relative, "" for the folder itself), or not all of it: it
  // delivered only the entries named in `listed`.
  void add_hole(std::string folder, std::unordered_set<std::string> listed) {
    holes_.push_back(Hole{std::move(folder), std::move(listed)});
  }
  // An entry `depth` levels below, met before: what it adds when met again.
  void count(std::uint64_t depth, std::uint8_t scanned, std::uint8_t errors, std::uint8_t skipped_links);
  // A folder `depth` levels below that a walk without the reach would enter.
  void folder_met(std::uint64_t depth) { deepest_folder_ = std::max(deepest_folder_, depth); }
  // A folder `depth` levels below left closed because `inner` covers it, with what `inner` would
  // add down to the walk's own depth limit `max_depth` levels below this folder.
  void count_skipped(std::uint64_t depth, const Coverage& inner, std::optional<std::uint64_t> max_depth);

 private:
  struct Hole {
    std::string folder;
    std::unordered_set<std::string> listed;
  };
  std::optional<std::uint64_t> reach_;
  // The deepest folder met (0: none), every one above it too, as they lead to it. One at the
  // reach was left closed, and below it lie entries not delivered; without one, the reach cut
  // nothing off.
  std::uint64_t deepest_folder_ = 0;
  bool cut_at_reach() const { return reach_ && deepest_folder_ >= *reach_; }
  SearchCounters& at_depth(std::uint64_t depth);  // grows by_depth_ to hold it
  std::vector<Hole> holes_;
  std::vector<SearchCounters> by_depth_;  // [depth]; [0] unused
};

// How the search locations lie one inside another, by their keys (see the worker), and what their
// walks found out about each other so far. Locations are walked in order.
class LocationOverlap {
 public:
  explicit LocationOverlap(const std::vector<std::string>& keys);

  // Any location lies inside another.
  bool any() const {
    return std::any_of(inner_.begin(), inner_.end(), [](const std::vector<Inner>& inner) { return !inner.empty(); });
  }

  // The walk of one location, told every item in walk order: which entries an earlier walk
  // delivered already, which folders it need not enter at all, and what this walk delivers for
  // the later ones. Lives while the walk does; `overlap` outlives it.
  class Walk {
   public:
    // `location`: its index; `root`: as given to the walker; `max_depth`: the walk's limit.
    Walk(LocationOverlap& overlap, std::size_t location, const std::string& root,
         std::optional<std::uint64_t> max_depth);

    // Nothing of this walk concerns another: every call below can be left out.
    bool idle() const { return checking_.empty() && recording_.empty() && overlap_.inner_[location_].empty(); }
    // An earlier walk delivered all of this location: nothing is to be walked, and this is what
    // walking it would have added. Absent: walk it.
    std::optional<SearchCounters> covered_whole();

    // Each item as it comes (for a run of files, the last one): ends the folders it lies outside,
    // and notes a folder that could not be listed.
    void arrive(const WalkItem& item);
    // Whether an earlier walk delivered the entry `name` of `item`'s folder (the item itself, or a
    // file of its run).
    bool delivered_before(const WalkItem& item, std::string_view name) const;
    // The entry `name` of `item`'s folder, as counted before the duplicate test (see
    // Coverage::count).
    void count(const WalkItem& item, std::string_view name, std::uint8_t scanned, std::uint8_t errors,
               std::uint8_t skipped_links);
    // A folder the walker is about to enter. Answers what entering it would add where an earlier
    // walk delivered everything in it (the caller then leaves it closed), else absent.
    std::optional<SearchCounters> entering(const WalkItem& folder);

   private:
    // A folder of this walk and a coverage of it, written by this walk or read.
    struct Region {
      Coverage* coverage;
      std::uint64_t depth;    // of the folder in this walk (0: the location)
      std::size_t rel_start;  // where paths below the folder begin in an item's path
    };
    static std::string_view folder_below(const Region& r, const WalkItem& item);
    bool contains(const Region& r, const WalkItem& item) const;

    LocationOverlap& overlap_;
    std::size_t location_;
    std::optional<std::uint64_t> max_depth_;
    std::size_t rel_start_ = 0;
    std::vector<Region> checking_;   // coverages of earlier walks that hold this walk's entries
    std::vector<Region> recording_;  // coverages this walk makes for later ones
    // While it makes any: the names delivered so far of each folder on the way down to the
    // current one, for a folder whose listing fails after some entries.
    struct Listed {
      std::uint64_t depth;  // of the folder
      std::string names;    // each one ended by a NUL, which no name holds
    };
    std::vector<Listed> listed_;
    std::size_t listed_depth_ = 0;  // of listed_ in use; those above keep their room for reuse
  };

 private:
  // Another location whose folder lies inside one location's, by its path relative to it.
  struct Inner {
    std::size_t location;
    std::string relative;  // without the trailing '/'
    std::uint64_t depth;   // its components
  };

  std::vector<std::vector<Inner>> inner_;  // [location]: the locations inside it
  std::vector<bool> inside_later_;         // [location]: lies inside a location walked after it
  // [location]: what its own walk delivered, where a later location holds it.
  std::vector<std::optional<Coverage>> own_;
  // [location]: what walks of earlier locations around it delivered of it (a deque: a walk
  // writes to the one it added last while another walk adds one).
  std::vector<std::deque<Coverage>> met_;
};

}  // namespace quarvex
