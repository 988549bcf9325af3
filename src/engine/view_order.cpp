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
  const auto before = [&](const OrderedIndex& a, const OrderedIndex& b) { return order.before(a, b); };
  for (const std::size_t index : new_indices) {
    const OrderedIndex e = order.entry(index);
    // The last block whose first entry goes before the new one (the first block otherwise).
    auto after = std::upper_bound(firsts_.begin(), firsts_.end(), e, before);
    const std::size_t b = after == firsts_.begin() ? 0 : static_cast<std::size_t>(after - firsts_.begin()) - 1;
    Block& block = blocks_[b];
    block.insert(std::upper_bound(block.begin(), block.end(), e, before), e);
    firsts_[b] = block.front();
    if (block.size() > BLOCK_MAX) {
      Block second;
      second.reserve(BLOCK_MAX + 1);
      second.assign(block.begin() + BLOCK_MAX / 2, block.end());
      block.resize(BLOCK_MAX / 2);
      firsts_.insert(firsts_.begin() + static_cast<std::ptrdiff_t>(b) + 1, second.front());
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(second));
    }
  }
  size_ += new_indices.size();
  count_positions();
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
