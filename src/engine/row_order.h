// The one row order both programs share: the columns and the key each orders by, type texts,
// per-row sort keys and compare_rows, the compact store of many rows' keys and the index sort.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result_row.h"

namespace quarvex {

// The result columns, in the order they are shown. Each orders its rows by one key (a row of
// the column table in row_order.cpp): a text key of the row, or a number the row may lack (rows
// without one go last in both directions). Ties always fall to name, location and full path,
// ascending.
enum class SortColumn : std::uint8_t { Name = 0, Type = 1, Location = 2, Size = 3, Modified = 4 };
inline constexpr std::size_t SORT_COLUMN_COUNT = 5;

// True when `table` has one entry for each column, `column_of(entry)` naming it: a table sized by
// SORT_COLUMN_COUNT and checked by this in a static_assert does not compile once a column is added
// to SortColumn and not to the table (its missing entry repeats the first column).
template <typename Table, typename ColumnOf>
constexpr bool names_each_column_once(const Table& table, ColumnOf column_of) {
  bool seen[SORT_COLUMN_COUNT] = {};
  std::size_t count = 0;
  for (const auto& entry : table) {
    const auto i = static_cast<std::size_t>(column_of(entry));
    if (i >= SORT_COLUMN_COUNT || seen[i]) return false;
    seen[i] = true;
    ++count;
  }
  return count == SORT_COLUMN_COUNT;
}

// True when `table` names each column once and in SortColumn order (entry i names column i): the
// check of a table read by a column's number, which fails the same way once a column is added.
template <typename Table, typename ColumnOf>
constexpr bool names_each_column_in_order(const Table& table, ColumnOf column_of) {
  std::size_t i = 0;
  for (const auto& entry : table) {
    if (static_cast<std::size_t>(column_of(entry)) != i) return false;
    ++i;
  }
  return i == SORT_COLUMN_COUNT;
}

// The texts a row is sorted by, each kept as its key: the full lower-case mapping of the whole text.
enum class TextKey : std::uint8_t { Name, Type, Location };

// Sort keys of one row, each the full lower-case mapping of the whole text.
struct RowKeys {
  std::string name_key;      // ResultRow.name
  std::string type_key;      // type_text(row)
  std::string location_key;  // ResultRow.location

  bool operator==(const RowKeys&) const = default;
};

// The same three keys as views, wherever they are kept (a RowKeys, a RowKeyStore).
struct RowKeyView {
  std::string_view name_key;
  std::string_view type_key;
  std::string_view location_key;

  RowKeyView() = default;
  RowKeyView(std::string_view name, std::string_view type, std::string_view location)
      : name_key(name), type_key(type), location_key(location) {}
  RowKeyView(const RowKeys& keys)  // NOLINT: implicit by design
      : name_key(keys.name_key), type_key(keys.type_key), location_key(keys.location_key) {}
  std::string_view key(TextKey which) const;
  bool operator==(const RowKeyView&) const = default;
};

// The keys of many rows, appended in row order and kept compactly in large blocks of text, each
// distinct type and location key once. Growing never moves what a view handed out points to.
class RowKeyStore {
 public:
  RowKeyStore();
  ~RowKeyStore();
  RowKeyStore(RowKeyStore&&) noexcept;
  RowKeyStore& operator=(RowKeyStore&&) noexcept;

  // Appends the keys of `row` (row_filter_keys, without making them anew for a type or a
  // location already seen).
  void push_back(const ResultRow& row);
  RowKeyView operator[](std::size_t i) const;
  // One key of row i, for comparisons that need no other.
  std::string_view name_key(std::size_t i) const;
  std::string_view type_key(std::size_t i) const;
  std::string_view location_key(std::size_t i) const;
  std::string_view key(TextKey which, std::size_t i) const;
  // Rows i and j share one kept type key.
  bool same_type(std::size_t i, std::size_t j) const;
  // Equal for two rows exactly when their location keys are equal.
  std::uint32_t location_id(std::size_t i) const;
  // A number per kept type key (types kept apart may still have equal keys), and the keys by it.
  std::uint32_t type_id(std::size_t i) const;
  std::size_t type_count() const;
  std::string_view type_key_of(std::uint32_t type) const;
  // Orders as the location keys of the ids do; equal for equal keys. A shared reader ranks
  // only the locations present when it was made (before any grown()).
  std::uint64_t location_rank(std::uint32_t location) const;
  // The location keys of two location ids compared (<0, 0, >0) without reading them.
  int compare_locations(std::uint32_t a, std::uint32_t b) const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void clear();
  // The keys of the rows present now, for a job on another thread: it reads them while this
  // store goes on growing (or is let go of), and sees no row added later. It must not append.
  RowKeyStore share() const;
  // A shared reader of the same keys that also sees the rows added since, up to `rows` of
  // them (at most as many as have been added): callable on the reader's own thread.
  RowKeyStore grown(std::size_t rows) const;

 private:
  struct Store;
  // What a shared reader sees: the rows and types present when it was made, and the locations'
  // order labels as they stood then (an insertion relabels locations the reader may compare).
  struct Frozen {
    std::size_t rows = 0;
    std::size_t types = 0;
    std::vector<std::uint64_t> location_labels;
  };
  std::shared_ptr<Store> store_;
  std::shared_ptr<const Frozen> frozen_;
};

// The extension of a path's last component (trailing '/' ignored): the bytes after its last
// '.', unless that dot leads the component. None for "." and "..", for a component without a
// dot and for a path without a component; a component ending in a dot has an empty extension.
std::optional<std::string_view> file_extension(std::string_view full_path);

// "Folder", the upper-cased extension of the last path component, or "File" without one.
// A name ending in a dot has an empty extension and so an empty type text.
std::string type_text(const ResultRow& row);
RowKeys row_filter_keys(const ResultRow& row);

// <0: a before b, 0: together, >0: a after b, by the column's key. Rows lacking a size or time go
// last in both directions; ties fall to name, location and full path, always ascending.
int compare_rows(bool ascending, SortColumn column, const ResultRow& a, RowKeyView ka,
                 const ResultRow& b, RowKeyView kb);

// Full paths compared component by component ('/' separates), each component by its bytes.
int compare_paths(std::string_view a, std::string_view b);

// A row index (below 2^32) with the first 16 bytes of its order for one column and direction,
// and the row's location id: two entries whose prefixes differ order as compare_rows orders
// their rows; equal prefixes need the full comparison, which a short key or the location id
// mostly settles without reading another key. 24 bytes, so that a sort or a search mostly
// reads one contiguous array.
struct OrderedIndex {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t index;
  std::uint32_t location;  // RowKeyStore::location_id
};

// The order a sort and a view share: the rows, their keys, the column and the direction.
class RowOrder {
 public:
  RowOrder(bool ascending, SortColumn column, RowsView rows, const RowKeyStore& keys)
      : ascending_(ascending), column_(column), rows_(rows), keys_(&keys) {}

  OrderedIndex entry(std::size_t index) const;
  // The entries of `indices` in this order.
  std::vector<OrderedIndex> sorted(const std::vector<std::size_t>& indices) const;
  // The same order, reached in steps of bounded work (one partition, or one range of at most
  // 65,536 entries sorted whole) that each look at `cancel` first; nothing once it is up.
  std::optional<std::vector<OrderedIndex>> sorted(const std::vector<std::size_t>& indices,
                                                  const std::atomic<bool>& cancel) const;
  // a before b: compare_rows, then the lower index (the row found earlier).
  bool before(const OrderedIndex& a, const OrderedIndex& b) const {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return full_before(a, b);
  }

 private:
  bool full_before(const OrderedIndex& a, const OrderedIndex& b) const;
  // The two rows' keys of `which` compared (<0, 0, >0), ascending.
  int compare_keys(TextKey which, const OrderedIndex& a, const OrderedIndex& b) const;

  bool ascending_;
  SortColumn column_;
  RowsView rows_;
  const RowKeyStore* keys_;
};

// Every row's index in the order of compare_rows by Name, ascending, then found order; and for
// each place whether its row's name key equals the one before it.
struct NameOrder {
  std::vector<std::uint32_t> rows;
  std::vector<bool> same_name_as_previous;
};
NameOrder all_rows_by_name(RowsView rows, const RowKeyStore& keys);
// The same rows in the order of `column` and direction, made from the name order without a
// comparison sort of the keys: every column breaks its ties by name, location and path, as the
// name order already stands, so what is left is one pass, or one sort by a number, on its own key.
std::vector<std::uint32_t> rows_in_column_order(const NameOrder& by_name, bool ascending, SortColumn column,
                                                RowsView rows, const RowKeyStore& keys);

// Sorts indices into `rows`/`keys` by compare_rows; rows it calls equal keep found order
// (lower index first), so the result does not depend on the order the indices came in.
void sort_row_indices(std::vector<std::size_t>& order, bool ascending, SortColumn column,
                      RowsView rows, const RowKeyStore& keys);
// As above, given up once `cancel` is up: false then, with `order` left as it came.
bool sort_row_indices(std::vector<std::size_t>& order, bool ascending, SortColumn column,
                      RowsView rows, const RowKeyStore& keys, const std::atomic<bool>& cancel);

}  // namespace quarvex
