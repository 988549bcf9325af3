#include "engine/location_overlap.h"

#include <algorithm>
#include <utility>

namespace quarvex {

namespace {

std::uint64_t components(std::string_view relative) {
  return relative.empty() ? 0 : 1 + static_cast<std::uint64_t>(std::count(relative.begin(), relative.end(), '/'));
}

// Where the names below `root` begin in the walker's paths: after the separator it adds, where
// the location does not end with one already.
std::size_t names_start(const std::string& root) {
  return !root.empty() && root.back() == '/' ? root.size() : root.size() + 1;
}

// Levels a walk delivers below a folder `depth` levels down, within its limit.
std::optional<std::uint64_t> levels_below(std::optional<std::uint64_t> max_depth, std::uint64_t depth) {
  if (!max_depth) return std::nullopt;
  return *max_depth > depth ? *max_depth - depth : 0;
}

}  // namespace

bool Coverage::delivered(std::uint64_t depth, std::string_view folder, std::string_view name) const {
  if (cut_at_reach() && depth > *reach_) return false;
  for (const Hole& hole : holes_) {
    // The entry of the folder not listed whole that the entry is, or lies in.
    std::string_view below;
    if (hole.folder.empty()) {
      below = folder;
    } else if (folder.starts_with(hole.folder) &&
               (folder.size() == hole.folder.size() || folder[hole.folder.size()] == '/')) {
      below = folder.substr(std::min(folder.size(), hole.folder.size() + 1));
    } else {
      continue;
    }
    const std::string_view entry = below.empty() ? name : below.substr(0, below.find('/'));
    if (!hole.listed.contains(std::string(entry))) return false;
  }
  return true;
}

bool Coverage::covers_down_to(std::optional<std::uint64_t> depth) const {
  return holes_.empty() && (!cut_at_reach() || (depth && *depth <= *reach_));
}

SearchCounters Coverage::counts_to(std::optional<std::uint64_t> depth) const {
  SearchCounters sum;
  for (std::size_t d = 1; d < by_depth_.size() && (!depth || d <= *depth); ++d) {
    add_walk_counts(sum, by_depth_[d]);
  }
  return sum;
}

SearchCounters& Coverage::at_depth(std::uint64_t depth) {
  if (depth >= by_depth_.size()) by_depth_.resize(depth + 1);
  return by_depth_[depth];
}

void Coverage::count(std::uint64_t depth, std::uint8_t scanned, std::uint8_t errors, std::uint8_t skipped_links) {
  add_walk_counts(at_depth(depth), SearchCounters{.scanned = scanned, .errors = errors, .skipped_links = skipped_links});
}

void Coverage::count_skipped(std::uint64_t depth, const Coverage& inner, std::optional<std::uint64_t> max_depth) {
  if (inner.deepest_folder_ > 0) {
    folder_met(depth + (max_depth ? std::min(inner.deepest_folder_, *max_depth) : inner.deepest_folder_));
  }
  for (std::size_t d = 1; d < inner.by_depth_.size() && (!max_depth || d <= *max_depth); ++d) {
    add_walk_counts(at_depth(depth + d), inner.by_depth_[d]);
  }
}

LocationOverlap::LocationOverlap(const std::vector<std::string>& keys)
    : inner_(keys.size()), inside_later_(keys.size(), false), own_(keys.size()), met_(keys.size()) {
  // Each key as the prefix of its entries' keys.
  std::vector<std::string> slashed_keys = keys;
  for (std::string& key : slashed_keys) {
    if (key.empty() || key.back() != '/') key.push_back('/');
  }
  for (std::size_t outer = 0; outer < slashed_keys.size(); ++outer) {
    const std::string& outer_key = slashed_keys[outer];
    for (std::size_t inner = 0; inner < slashed_keys.size(); ++inner) {
      const std::string& inner_key = slashed_keys[inner];
      if (inner_key.size() <= outer_key.size() || !inner_key.starts_with(outer_key)) continue;
      std::string relative = inner_key.substr(outer_key.size(), inner_key.size() - outer_key.size() - 1);
      const std::uint64_t depth = components(relative);
      inner_[outer].push_back(Inner{inner, std::move(relative), depth});
      if (outer > inner) inside_later_[inner] = true;
    }
  }
}

LocationOverlap::Walk::Walk(LocationOverlap& overlap, std::size_t location, const std::string& root,
                            std::optional<std::uint64_t> max_depth)
    : overlap_(overlap), location_(location), max_depth_(max_depth), rel_start_(names_start(root)) {
  for (Coverage& met : overlap_.met_[location_]) checking_.push_back(Region{&met, 0, rel_start_});
  if (overlap_.inside_later_[location_]) {
    overlap_.own_[location_].emplace(max_depth_);
    recording_.push_back(Region{&*overlap_.own_[location_], 0, rel_start_});
  }
}

std::optional<SearchCounters> LocationOverlap::Walk::covered_whole() {
  for (const Coverage& met : overlap_.met_[location_]) {
    if (!met.covers_down_to(max_depth_)) continue;
    // The later locations around this one find it as delivered as the walk would have left it.
    if (overlap_.inside_later_[location_]) overlap_.own_[location_] = met;
    return met.counts_to(max_depth_);
  }
  return std::nullopt;
}

bool LocationOverlap::Walk::contains(const Region& r, const WalkItem& item) const {
  if (r.depth == 0 || item.depth > r.depth) return true;
  // A folder that could not be listed is told after its own entry, at its depth; the walk is depth
  // first, so while the folder is open no other folder of its depth is told.
  return item.is_error && item.depth == r.depth;
}

std::string_view LocationOverlap::Walk::folder_below(const Region& r, const WalkItem& item) {
  if (item.name_offset <= r.rel_start) return {};
  return std::string_view(item.path).substr(r.rel_start, item.name_offset - 1 - r.rel_start);
}

void LocationOverlap::Walk::arrive(const WalkItem& item) {
  while (!checking_.empty() && !contains(checking_.back(), item)) checking_.pop_back();
  while (!recording_.empty() && !contains(recording_.back(), item)) recording_.pop_back();
  if (recording_.empty()) {
    listed_depth_ = 0;
    return;
  }
  // Depth first: a folder deeper than the item, or as deep, is done, and was listed whole unless
  // its error came first (an item of its depth: the folder itself).
  while (listed_depth_ > 0) {
    const std::uint64_t top = listed_[listed_depth_ - 1].depth;
    if (top < item.depth || (top == item.depth && item.is_error)) break;
    --listed_depth_;
  }
  if (!item.is_error) return;
  std::unordered_set<std::string> names;
  if (listed_depth_ > 0 && listed_[listed_depth_ - 1].depth == item.depth) {
    std::string_view left = listed_[--listed_depth_].names;
    while (!left.empty()) {
      const std::size_t end = left.find('\0');
      names.emplace(left.substr(0, end));
      left.remove_prefix(end + 1);
    }
  }
  for (Region& r : recording_) {
    r.coverage->add_hole(item.path.size() < r.rel_start ? std::string() : item.path.substr(r.rel_start), names);
  }
}

bool LocationOverlap::Walk::delivered_before(const WalkItem& item, std::string_view name) const {
  // The folder of a region entered just now is not below it.
  return std::any_of(checking_.begin(), checking_.end(), [&](const Region& r) {
    return item.depth > r.depth && r.coverage->delivered(item.depth - r.depth, folder_below(r, item), name);
  });
}

void LocationOverlap::Walk::count(const WalkItem& item, std::string_view name, std::uint8_t scanned,
                                  std::uint8_t errors, std::uint8_t skipped_links) {
  if (recording_.empty()) return;
  if (listed_depth_ == 0 || listed_[listed_depth_ - 1].depth != item.depth - 1) {
    if (listed_depth_ == listed_.size()) listed_.emplace_back();
    Listed& folder = listed_[listed_depth_++];
    folder.depth = item.depth - 1;
    folder.names.clear();
  }
  std::string& names = listed_[listed_depth_ - 1].names;
  names.append(name);
  names.push_back('\0');
  // A folder at the walk's depth limit is left closed whatever the walker says; one that is a
  // link or a mount root is left closed by every walk.
  const bool enterable = item.is_dir() && !item.mount_point;
  for (Region& r : recording_) {
    if (item.depth <= r.depth) continue;
    r.coverage->count(item.depth - r.depth, scanned, errors, skipped_links);
    if (enterable) r.coverage->folder_met(item.depth - r.depth);
  }
}

std::optional<SearchCounters> LocationOverlap::Walk::entering(const WalkItem& folder) {
  const std::vector<Inner>& inners = overlap_.inner_[location_];
  if (inners.empty() || folder.path.size() < rel_start_) return std::nullopt;
  const std::string_view relative = std::string_view(folder.path).substr(rel_start_);
  const auto is_folder = [&](const Inner& inner) { return inner.depth == folder.depth && inner.relative == relative; };
  const std::optional<std::uint64_t> below = levels_below(max_depth_, folder.depth);
  // An earlier location that is this folder, walked with nothing missed: nothing in it is new.
  for (const Inner& inner : inners) {
    if (inner.location > location_ || !is_folder(inner)) continue;
    const std::optional<Coverage>& walked = overlap_.own_[inner.location];
    if (!walked || !walked->covers_down_to(below)) continue;
    for (Region& r : recording_) r.coverage->count_skipped(folder.depth - r.depth, *walked, below);
    return walked->counts_to(below);
  }
  const std::size_t rel_start = folder.path.size() + 1;
  for (const Inner& inner : inners) {
    if (!is_folder(inner)) continue;
    if (inner.location < location_) {
      if (std::optional<Coverage>& walked = overlap_.own_[inner.location]) {
        checking_.push_back(Region{&*walked, folder.depth, rel_start});
      }
    } else {
      Coverage& made = overlap_.met_[inner.location].emplace_back(below);
      recording_.push_back(Region{&made, folder.depth, rel_start});
    }
  }
  return std::nullopt;
}

}  // namespace quarvex
