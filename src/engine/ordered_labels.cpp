#include "engine/ordered_labels.h"

#include <iterator>

namespace quarvex {

namespace {

// An aligned range of 2^bits labels is sparse enough to spread out when it holds at most
// 1.6^bits texts: the allowed density falls by 1.25 a level, which bounds the amortised cost,
// and the whole label space still holds about 10^13 texts.
constexpr double CAPACITY_GROWTH = 1.6;

}  // namespace

void OrderedLabels::place(Ids::iterator added) {
  // Labels 0 and 2^64-1 are the ends of the list and never given.
  const std::uint64_t below = added == ids_.begin() ? 0 : labels_[std::prev(added)->second];
  const auto next = std::next(added);
  const std::uint64_t above = next == ids_.end() ? UINT64_MAX : labels_[next->second];
  if (above - below >= 2) {
    labels_[added->second] = below + (above - below) / 2;
    return;
  }
  spread(added);
}

void OrderedLabels::spread(Ids::iterator added) {
  const std::uint64_t at = added == ids_.begin() ? 0 : labels_[std::prev(added)->second];
  // The window [first, last] holds every text labelled in the range, and the new one.
  auto first = added;
  auto last = added;
  std::size_t count = 1;
  double capacity = 1;
  for (int bits = 1; bits <= 64; ++bits) {
    capacity *= CAPACITY_GROWTH;
    const std::uint64_t mask = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    const std::uint64_t low = at & ~mask;
    const std::uint64_t high = low | mask;
    while (first != ids_.begin() && labels_[std::prev(first)->second] >= low) {
      --first;
      ++count;
    }
    for (auto after = std::next(last); after != ids_.end() && labels_[after->second] <= high; ++after) {
      last = after;
      ++count;
    }
    if (bits < 64 && (count > capacity || count + 1 > mask)) continue;
    // Evenly inside the range, its own ends left free: the texts around it lie outside.
    const std::uint64_t step = (high - low) / (count + 1);
    std::uint64_t label = low;
    for (auto it = first;; ++it) {
      label += step;
      labels_[it->second] = label;
      if (it == last) break;
    }
    return;
  }
}

}  // namespace quarvex
