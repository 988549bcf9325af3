// ViewOrder: the shown rows' indices in sort order, kept in blocks of a few hundred so that new
// rows are merged in at a cost of O(log n) comparisons and a share of one short shift each, never
// a pass over the whole view, while any position is still found in O(log n).
#pragma once
#include <cstddef>
#include <iterator>
#include <vector>

#include "engine/result_row.h"
#include "engine/row_order.h"

namespace quarvex {

class ViewOrder {
 public:
  // Walks the row indices in view order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::size_t*;
    using reference = std::size_t;

    const_iterator() = default;
    std::size_t operator*() const { return (*blocks_)[block_][offset_].index; }
    const_iterator& operator++() {
      if (++offset_ == (*blocks_)[block_].size()) {
        ++block_;
        offset_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const {
      return block_ == other.block_ && offset_ == other.offset_;
    }

   private:
    friend class ViewOrder;
    const_iterator(const std::vector<std::vector<OrderedIndex>>* blocks, std::size_t block)
        : blocks_(blocks), block_(block) {}
    const std::vector<std::vector<OrderedIndex>>* blocks_ = nullptr;
    std::size_t block_ = 0;
    std::size_t offset_ = 0;
  };

  const_iterator begin() const { return const_iterator(&blocks_, 0); }
  const_iterator end() const { return const_iterator(&blocks_, blocks_.size()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The row index at a view position (below size()).
  std::size_t operator[](std::size_t position) const;
  // All indices in view order.
  std::vector<std::size_t> indices() const;
  operator std::vector<std::size_t>() const { return indices(); }  // NOLINT: a copy, as an export takes it
  void clear();

  // The view becomes `indices` sorted by compare_rows in the column and direction, equal rows
  // by the lower index.
  void assign(std::vector<std::size_t> indices, bool ascending, SortColumn column, RowsView rows,
              const RowKeyStore& keys);
  // The view becomes the entries `feed(add)` hands to add(entry) one by one, already in the order
  // of the column and direction.
  template <typename Feed>
  void assign_sorted_from(bool ascending, SortColumn column, Feed&& feed) {
    clear();
    ascending_ = ascending;
    column_ = column;
    feed([this](const OrderedIndex& e) {
      if (blocks_.empty() || blocks_.back().size() == BLOCK_FILL) {
        blocks_.emplace_back().reserve(BLOCK_MAX + 1);
        firsts_.push_back(e);
      }
      blocks_.back().push_back(e);
      ++size_;
    });
    count_positions();
  }
  // The entries in view order, with the column and direction they are ordered by.
  std::vector<OrderedIndex> entries() const;
  bool ordered_by(bool ascending, SortColumn column) const { return ascending == ascending_ && column == column_; }
  bool ascending() const { return ascending_; }
  SortColumn column() const { return column_; }
  // The same rows sorted anew (a click on a column header).
  void sort(bool ascending, SortColumn column, RowsView rows, const RowKeyStore& keys);
  // Adds rows that are not yet in the view, each at its place in the order. Rows in another
  // column or direction than the view was sorted by sort the whole view anew first.
  void insert(const std::vector<std::size_t>& new_indices, bool ascending, SortColumn column, RowsView rows,
              const RowKeyStore& keys);

 private:
  using Block = std::vector<OrderedIndex>;
  // A block is split in two when it grows past BLOCK_MAX; a sort leaves blocks three-quarters
  // full so that rows arriving next rarely split one. 512 entries are 12 KiB: a shift stays in
  // the cache.
  static constexpr std::size_t BLOCK_MAX = 512;
  static constexpr std::size_t BLOCK_FILL = 384;
  void fill(std::vector<OrderedIndex> sorted);
  // Merges entries already in the view's order, none of them in the view yet.
  void merge_sorted(const std::vector<OrderedIndex>& sorted, const RowOrder& order);
  void split_large_blocks();
  void count_positions();

  std::vector<Block> blocks_;
  std::vector<OrderedIndex> firsts_;       // the first entry of every block
  std::vector<std::size_t> block_starts_;  // the view position of every block's first entry
  std::size_t size_ = 0;
  bool ascending_ = true;
  SortColumn column_ = SortColumn::Name;
};

}  // namespace quarvex
