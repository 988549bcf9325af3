#include "engine/row_order.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/unicode_text.h"

namespace quarvex {

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

int compare_bytes(std::string_view a, std::string_view b) { return sign(a.compare(b)); }

template <typename T>
int compare_values(const T& a, const T& b) {
  return (a > b) - (a < b);
}

// Missing values go last whatever the direction; present ones follow the direction.
template <typename T>
int compare_optional(bool ascending, const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return ascending ? compare_values(*a, *b) : -compare_values(*a, *b);
  if (a) return -1;
  if (b) return 1;
  return 0;
}

// The next component of `path` from `pos`: the root first, then the non-empty segments,
// leaving out "." segments after the start. Returns false at the end.
bool next_component(std::string_view path, std::size_t& pos, std::string_view& out, bool& root) {
  root = false;
  if (pos == 0 && !path.empty() && path[0] == '/') {
    pos = path.find_first_not_of('/');
    if (pos == std::string_view::npos) pos = path.size();
    root = true;
    out = {};
    return true;
  }
  const bool at_start = pos == 0;
  while (pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    std::string_view seg = path.substr(pos, end - pos);
    pos = end;
    while (pos < path.size() && path[pos] == '/') ++pos;
    if (seg.empty()) continue;
    if (seg == "." && !at_start) continue;
    out = seg;
    return true;
  }
  return false;
}

bool comes_before(std::size_t a, std::size_t b, bool ascending, SortColumn column,
                  RowsView rows, KeysView keys) {
  const int c = compare_rows(ascending, column, rows[a], keys[a], rows[b], keys[b]);
  return c != 0 ? c < 0 : a < b;
}

// An index with a number that orders like its primary comparison wherever the numbers differ.
struct SortItem {
  std::uint64_t primary;
  std::size_t index;
  bool absent;  // no size or time: after every row that has one, in both directions
};

// The first 8 bytes of a key, big-endian and zero-padded: unequal prefixes order as the keys.
std::uint64_t key_prefix(std::string_view key) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix <<= 8;
    if (i < key.size()) prefix |= static_cast<unsigned char>(key[i]);
  }
  return prefix;
}

SortItem sort_item(std::size_t index, bool ascending, SortColumn column, const ResultRow& row,
                   const RowKeys& keys) {
  std::uint64_t primary = 0;
  bool absent = false;
  switch (column) {
    case SortColumn::Name: primary = key_prefix(keys.name_key); break;
    case SortColumn::Type: primary = key_prefix(keys.type_key); break;
    case SortColumn::Location: primary = key_prefix(keys.location_key); break;
    case SortColumn::Size:
      absent = !row.size;
      primary = row.size.value_or(0);
      break;
    case SortColumn::Modified:
      absent = !row.modified;
      // Signed to unsigned keeping the order.
      primary = static_cast<std::uint64_t>(row.modified.value_or(0)) ^ (std::uint64_t{1} << 63);
      break;
  }
  return {ascending ? primary : ~primary, index, absent};
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view full_path) {
  std::string_view path = full_path;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string type_text(const ResultRow& row) {
  if (row.is_dir) return "Folder";
  const std::optional<std::string_view> extension = file_extension(row.full_path);
  if (!extension) return "File";
  return to_upper_full(lossy_utf8(*extension));
}

RowKeys row_filter_keys(const ResultRow& row) {
  RowKeys keys;
  keys.name_key = to_lower_full(row.name);
  keys.type_key = to_lower_full(type_text(row));
  keys.location_key = to_lower_full(row.location);
  return keys;
}

int compare_paths(const std::string& a, const std::string& b) {
  std::size_t pa = 0, pb = 0;
  while (true) {
    std::string_view ca, cb;
    bool ra = false, rb = false;
    const bool has_a = next_component(a, pa, ca, ra);
    const bool has_b = next_component(b, pb, cb, rb);
    if (!has_a || !has_b) return compare_values(has_a, has_b);
    if (ra != rb) return ra ? -1 : 1;  // the root comes before any named component
    if (const int c = compare_bytes(ca, cb); c != 0) return c;
  }
}

int compare_rows(bool ascending, SortColumn column, const ResultRow& a, const RowKeys& ka,
                 const ResultRow& b, const RowKeys& kb) {
  int primary = 0;
  switch (column) {
    case SortColumn::Name: primary = compare_bytes(ka.name_key, kb.name_key); break;
    case SortColumn::Type: primary = compare_bytes(ka.type_key, kb.type_key); break;
    case SortColumn::Location: primary = compare_bytes(ka.location_key, kb.location_key); break;
    case SortColumn::Size: primary = compare_optional(ascending, a.size, b.size); break;
    case SortColumn::Modified: primary = compare_optional(ascending, a.modified, b.modified); break;
  }
  const bool by_key = column == SortColumn::Name || column == SortColumn::Type ||
                      column == SortColumn::Location;
  if (by_key && !ascending) primary = -primary;
  if (primary != 0) return primary;
  if (const int c = compare_bytes(ka.name_key, kb.name_key); c != 0) return c;
  if (const int c = compare_bytes(ka.location_key, kb.location_key); c != 0) return c;
  return compare_paths(a.full_path, b.full_path);
}

void sort_row_indices(std::vector<std::size_t>& order, bool ascending, SortColumn column,
                      RowsView rows, KeysView keys) {
  if (order.size() < 2) return;
  // Each index is sorted with a copy of its primary key, or of the first 8 bytes of it, so
  // that most comparisons read one contiguous array; whenever those cannot tell two rows
  // apart the full comparison decides. The order is exactly that of compare_rows.
  std::vector<SortItem> items;
  items.reserve(order.size());
  for (const std::size_t index : order) {
    items.push_back(sort_item(index, ascending, column, rows[index], keys[index]));
  }
  std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
    if (a.absent != b.absent) return b.absent;
    if (!a.absent && a.primary != b.primary) return a.primary < b.primary;
    return comes_before(a.index, b.index, ascending, column, rows, keys);
  });
  for (std::size_t i = 0; i < items.size(); ++i) order[i] = items[i].index;
}

void merge_sorted_rows(std::vector<std::size_t>& view, std::vector<std::size_t> new_indices,
                       bool ascending, SortColumn column, RowsView rows,
                       KeysView keys) {
  if (new_indices.empty()) return;
  sort_row_indices(new_indices, ascending, column, rows, keys);
  const auto less = [&](std::size_t a, std::size_t b) {
    return comes_before(a, b, ascending, column, rows, keys);
  };
  // From the largest new row down: find its place among the old rows by binary search and
  // shift only the old rows after it. A batch costs a few comparisons per new row, not one
  // comparison per row of the view.
  const std::size_t old_size = view.size();
  view.resize(old_size + new_indices.size());
  auto old_end = view.begin() + static_cast<std::ptrdiff_t>(old_size);
  auto out = view.end();
  for (auto it = new_indices.rbegin(); it != new_indices.rend(); ++it) {
    const auto place = std::upper_bound(view.begin(), old_end, *it, less);
    out = std::move_backward(place, old_end, out);
    *--out = *it;
    old_end = place;
  }
}

}  // namespace quarvex
