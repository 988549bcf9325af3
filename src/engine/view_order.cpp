#include "engine/view_order.h"

#include <algorithm>
#include <utility>

namespace quarvex {

std::size_t ViewOrder::operator[](std::size_t position) const {
  const auto after = std::upper_bound(block_starts_.begin(), block_starts_.end(), position);
  const auto block = static_cast<std::size_t>(after - block_starts_.begin()) - 1;
  return blocks_[block][position - block_starts_[block]].index;
}

std::vector<std::size_t> ViewOrder::indices() const {
  std::vector<std::size_t> out;
  out.reserve(size_);
  for (const Block& block : blocks_) {
    for (const OrderedIndex& e : block) out.push_back(e.index);
  }
  return out;
}

void ViewOrder::clear() {
  blocks_.clear();
  firsts_.clear();
  block_starts_.clear();
  size_ = 0;
}

void ViewOrder::assign(std::vector<std::size_t> indices, bool ascending, SortColumn column, RowsView rows,
                       const RowKeyStore& keys) {
  std::vector<OrderedIndex> entries = RowOrder(ascending, column, rows, keys).sorted(indices);
  std::vector<std::size_t>().swap(indices);
  ascending_ = ascending;
  column_ = column;
  fill(std::move(entries));
}

std::vector<OrderedIndex> ViewOrder::entries() const {
  std::vector<OrderedIndex> out;
  out.reserve(size_);
  for (const Block& block : blocks_) out.insert(out.end(), block.begin(), block.end());
  return out;
}

void ViewOrder::sort(bool ascending, SortColumn column, RowsView rows, const RowKeyStore& keys) {
  assign(indices(), ascending, column, rows, keys);
}

void ViewOrder::fill(std::vector<OrderedIndex> sorted) {
  clear();
  for (std::size_t start = 0; start < sorted.size(); start += BLOCK_FILL) {
    const auto from = sorted.begin() + static_cast<std::ptrdiff_t>(start);
    const auto to = sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), start + BLOCK_FILL));
    Block block;
    block.reserve(BLOCK_MAX + 1);
    block.assign(from, to);
    firsts_.push_back(block.front());
    blocks_.push_back(std::move(block));
  }
  size_ = sorted.size();
  count_positions();
}

void ViewOrder::insert(const std::vector<std::size_t>& new_indices, bool ascending, SortColumn column,
                       RowsView rows, const RowKeyStore& keys) {
  if (new_indices.empty()) return;
  if (ascending != ascending_ || column != column_) {
    std::vector<std::size_t> all = indices();
    all.insert(all.end(), new_indices.begin(), new_indices.end());
    assign(std::move(all), ascending, column, rows, keys);
    return;
  }
  const RowOrder order(ascending, column, rows, keys);
  if (blocks_.empty()) {
    fill(order.sorted(new_indices));
    return;
  }
  merge_sorted(order.sorted(new_indices), order);
  count_positions();
}

// The new entries, in order, are taken block by block: each block's share is found by a search
// that starts where the last one ended, placed with one pass over the block's tail, and blocks
// grown too large are split in one pass over the block list at the end.
void ViewOrder::merge_sorted(const std::vector<OrderedIndex>& sorted, const RowOrder& order) {
  const auto before = [&](const OrderedIndex& a, const OrderedIndex& b) { return order.before(a, b); };
  bool split_due = false;
  std::size_t b = 0;
  for (auto next = sorted.begin(); next != sorted.end();) {
    // The last block whose first entry goes before the next new one (the first block otherwise).
    const auto after = std::upper_bound(firsts_.begin() + static_cast<std::ptrdiff_t>(b), firsts_.end(), *next, before);
    if (after != firsts_.begin()) b = static_cast<std::size_t>(after - firsts_.begin()) - 1;
    // The new entries that go before the following block's first.
    const auto run_end =
        b + 1 == firsts_.size() ? sorted.end() : std::lower_bound(next, sorted.end(), firsts_[b + 1], before);
    Block& block = blocks_[b];
    // From the last new entry back: the old entries after it move up by the count of new
    // entries up to it, each old entry at most once.
    std::size_t unmoved = block.size();
    const auto count = static_cast<std::size_t>(run_end - next);
    block.resize(unmoved + count);
    for (std::size_t k = count; k-- > 0;) {
      const OrderedIndex& e = next[static_cast<std::ptrdiff_t>(k)];
      const auto at = static_cast<std::size_t>(
          std::upper_bound(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(unmoved), e, before) -
          block.begin());
      std::move_backward(block.begin() + static_cast<std::ptrdiff_t>(at),
                         block.begin() + static_cast<std::ptrdiff_t>(unmoved),
                         block.begin() + static_cast<std::ptrdiff_t>(unmoved + k + 1));
      block[at + k] = e;
      unmoved = at;
    }
    firsts_[b] = block.front();
    split_due = split_due || block.size() > BLOCK_MAX;
    next = run_end;
  }
  size_ += sorted.size();
  if (split_due) split_large_blocks();
}

void ViewOrder::split_large_blocks() {
  std::vector<Block> blocks;
  blocks.reserve(blocks_.size() + size_ / BLOCK_FILL + 1);
  for (Block& block : blocks_) {
    if (block.size() <= BLOCK_MAX) {
      blocks.push_back(std::move(block));
      continue;
    }
    // Even parts of at most BLOCK_FILL entries.
    const std::size_t parts = (block.size() + BLOCK_FILL - 1) / BLOCK_FILL;
    for (std::size_t p = 0; p < parts; ++p) {
      Block part;
      part.reserve(BLOCK_MAX + 1);
      part.assign(block.begin() + static_cast<std::ptrdiff_t>(block.size() * p / parts),
                  block.begin() + static_cast<std::ptrdiff_t>(block.size() * (p + 1) / parts));
      blocks.push_back(std::move(part));
    }
  }
  blocks_ = std::move(blocks);
  firsts_.resize(blocks_.size());
  for (std::size_t b = 0; b < blocks_.size(); ++b) firsts_[b] = blocks_[b].front();
}

void ViewOrder::count_positions() {
  block_starts_.resize(blocks_.size());
  std::size_t position = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    block_starts_[b] = position;
    position += blocks_[b].size();
  }
}

}  // namespace quarvex
