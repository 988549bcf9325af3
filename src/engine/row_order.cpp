#include "engine/row_order.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <unordered_map>
#include <optional>
#include <string_view>

#include "engine/chunked_array.h"
#include "engine/ordered_labels.h"
#include "engine/unicode_text.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

// For the callers that cannot cancel a sort.
const std::atomic<bool> NEVER_CANCELLED{false};

int sign(int v) { return (v > 0) - (v < 0); }

int compare_bytes(std::string_view a, std::string_view b) { return sign(a.compare(b)); }

template <typename T>
int compare_values(const T& a, const T& b) {
  return (a > b) - (a < b);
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

// The first `n` (at most 8) bytes of a key from `from` on, big-endian and zero-padded: unequal
// prefixes order as the keys do (no key holds a zero byte).
std::uint64_t key_bytes(std::string_view key, std::size_t from, std::size_t n) {
  std::uint64_t bytes = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    bytes <<= 8;
    if (i < key.size()) bytes |= static_cast<unsigned char>(key[i]);
  }
  return bytes;
}

// The type text from what it depends on: a folder, or the extension of a file's path.
std::string type_text_of(bool is_dir, std::optional<std::string_view> extension) {
  if (is_dir) return "Folder";
  if (!extension) return "File";
  return to_upper_full(lossy_utf8(*extension));
}

// What one column orders its rows by: one of the row's text keys, or a number the row may lack,
// made so that numbers order as the column's values do.
struct ColumnKey {
  SortColumn column;
  std::optional<TextKey> text;
  std::optional<std::uint64_t> (*number)(const ResultRow&) = nullptr;
};

std::optional<std::uint64_t> size_number(const ResultRow& row) { return row.size; }

// A time is signed: flipping the top bit keeps its order as an unsigned number.
std::optional<std::uint64_t> modified_number(const ResultRow& row) {
  if (!row.modified) return std::nullopt;
  return static_cast<std::uint64_t>(*row.modified) ^ (std::uint64_t{1} << 63);
}

// One row per column, in SortColumn order: a new column is one row here and its key.
constexpr std::array<ColumnKey, SORT_COLUMN_COUNT> COLUMN_KEYS = {{
    {SortColumn::Name, TextKey::Name, nullptr},
    {SortColumn::Type, TextKey::Type, nullptr},
    {SortColumn::Location, TextKey::Location, nullptr},
    {SortColumn::Size, std::nullopt, size_number},
    {SortColumn::Modified, std::nullopt, modified_number},
}};
// compare_rows reads the one key a column has: its text key or its number.
constexpr bool orders_by_one_key(const ColumnKey& key) { return key.text.has_value() != (key.number != nullptr); }
static_assert(names_each_column_in_order(COLUMN_KEYS, [](const ColumnKey& key) { return key.column; }) &&
                  std::all_of(COLUMN_KEYS.begin(), COLUMN_KEYS.end(), orders_by_one_key),
              "every column has its row, in SortColumn order, with one key: a text or a number");

const ColumnKey& column_key(SortColumn column) { return COLUMN_KEYS[static_cast<std::size_t>(column)]; }

// Numbers the rows lack go last whatever the direction; present ones follow the direction.
int compare_numbers(bool ascending, std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (a && b) return ascending ? compare_values(*a, *b) : -compare_values(*a, *b);
  if (a) return -1;
  if (b) return 1;
  return 0;
}

// Text kept in large blocks that never move, so views into it stay valid as it grows.
class TextBlocks {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
      const std::size_t size = std::max(BLOCK_BYTES, text.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    std::copy(text.begin(), text.end(), next_);
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t BLOCK_BYTES = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace

struct RowKeyStore::Store {
  // One row: its name key in `text`, its type and location keys by number.
  struct Entry {
    const char* name_key;
    std::uint32_t name_size;
    std::uint32_t type;
    std::uint32_t location;
  };
  static constexpr std::uint32_t FOLDER_TYPE = 0;
  static constexpr std::uint32_t FILE_TYPE = 1;  // a file without an extension

  Store() {
    type_keys.push_back(text.keep(to_lower_full(type_text_of(true, std::nullopt))));
    type_keys.push_back(text.keep(to_lower_full(type_text_of(false, std::nullopt))));
  }

  std::uint32_t type_of(const ResultRow& row) {
    if (row.is_dir) return FOLDER_TYPE;
    const std::optional<std::string_view> extension = file_extension(row.full_path());
    if (!extension) return FILE_TYPE;
    if (const auto found = type_by_extension.find(*extension); found != type_by_extension.end()) {
      return found->second;
    }
    const auto id = static_cast<std::uint32_t>(type_keys.size());
    type_keys.push_back(text.keep(to_lower_full(type_text_of(false, extension))));
    type_by_extension.emplace(text.keep(*extension), id);
    return id;
  }

  // The rows of one folder come one after another, with at most the rows of its subfolders
  // between them: the folders seen last (the folder being listed and those above it) are found
  // without a lookup. Any other folder's key is looked up among the kept ones, so each distinct
  // location key is kept once and has one id.
  std::uint32_t location_of(const ResultRow& row) {
    const std::string_view location = row.location();
    const std::size_t held = std::min(location_order.size(), RECENT_LOCATIONS);
    for (std::size_t i = 0; i < held; ++i) {
      const std::size_t slot = (next_recent + RECENT_LOCATIONS - 1 - i) % RECENT_LOCATIONS;
      if (recent[slot].text == location) return recent[slot].id;
    }
    const std::string key = to_lower_full(location);
    const std::uint32_t id = location_order.id_of(key, [&](std::string_view new_key) {
      location_keys.push_back(text.keep(new_key));
      return location_keys.back();
    });
    const std::string_view kept_key = location_keys[id];
    recent[next_recent] = Recent{kept_key == location ? kept_key : text.keep(location), id};
    next_recent = (next_recent + 1) % RECENT_LOCATIONS;
    return id;
  }

  TextBlocks text;
  ChunkedArray<Entry> entries;
  ChunkedArray<std::string_view> type_keys;
  ChunkedArray<std::string_view> location_keys;  // by id
  OrderedLabels location_order;
  std::unordered_map<std::string_view, std::uint32_t> type_by_extension;
  static constexpr std::size_t RECENT_LOCATIONS = 16;
  struct Recent {
    std::string_view text;
    std::uint32_t id = 0;
  };
  std::array<Recent, RECENT_LOCATIONS> recent{};
  std::size_t next_recent = 0;
};

RowKeyStore::RowKeyStore() : store_(std::make_shared<Store>()) {}
RowKeyStore::~RowKeyStore() = default;
RowKeyStore::RowKeyStore(RowKeyStore&&) noexcept = default;
RowKeyStore& RowKeyStore::operator=(RowKeyStore&&) noexcept = default;

void RowKeyStore::push_back(const ResultRow& row) {
  if (!store_) store_ = std::make_shared<Store>();
  Store& s = *store_;
  const std::string_view name_key = s.text.keep(to_lower_full(row.name()));
  s.entries.push_back(Store::Entry{name_key.data(), static_cast<std::uint32_t>(name_key.size()), s.type_of(row),
                                   s.location_of(row)});
}

RowKeyView RowKeyStore::operator[](std::size_t i) const {
  const Store::Entry& e = store_->entries[i];
  return RowKeyView(std::string_view(e.name_key, e.name_size), store_->type_keys[e.type],
                    store_->location_keys[e.location]);
}

std::string_view RowKeyStore::name_key(std::size_t i) const {
  const Store::Entry& e = store_->entries[i];
  return {e.name_key, e.name_size};
}
std::string_view RowKeyStore::type_key(std::size_t i) const { return store_->type_keys[store_->entries[i].type]; }
std::string_view RowKeyStore::location_key(std::size_t i) const {
  return store_->location_keys[store_->entries[i].location];
}
std::string_view RowKeyStore::key(TextKey which, std::size_t i) const {
  switch (which) {
    case TextKey::Name: return name_key(i);
    case TextKey::Type: return type_key(i);
    case TextKey::Location: return location_key(i);
  }
  return {};
}

std::string_view RowKeyView::key(TextKey which) const {
  switch (which) {
    case TextKey::Name: return name_key;
    case TextKey::Type: return type_key;
    case TextKey::Location: return location_key;
  }
  return {};
}

bool RowKeyStore::same_type(std::size_t i, std::size_t j) const {
  return store_->entries[i].type == store_->entries[j].type;
}
std::uint32_t RowKeyStore::location_id(std::size_t i) const { return store_->entries[i].location; }
int RowKeyStore::compare_locations(std::uint32_t a, std::uint32_t b) const {
  // A location added after the reader's labels were taken compares by its key (the labels
  // order as the keys do).
  if (frozen_ && (a >= frozen_->location_labels.size() || b >= frozen_->location_labels.size())) {
    return a == b ? 0 : compare_bytes(store_->location_keys[a], store_->location_keys[b]);
  }
  return compare_values(location_rank(a), location_rank(b));
}

std::size_t RowKeyStore::size() const {
  if (frozen_) return frozen_->rows;
  return store_ ? store_->entries.size() : 0;
}

void RowKeyStore::clear() {
  store_ = std::make_shared<Store>();
  frozen_.reset();
}

RowKeyStore RowKeyStore::share() const {
  RowKeyStore second;
  second.store_ = store_;
  if (frozen_) {
    second.frozen_ = frozen_;
    return second;
  }
  auto frozen = std::make_shared<Frozen>();
  frozen->rows = store_->entries.size();
  frozen->types = store_->type_keys.size();
  const OrderedLabels& order = store_->location_order;
  frozen->location_labels.resize(order.size());
  for (std::uint32_t id = 0; id < order.size(); ++id) frozen->location_labels[id] = order.label(id);
  second.frozen_ = std::move(frozen);
  return second;
}

RowKeyStore RowKeyStore::grown(std::size_t rows) const {
  RowKeyStore second = share();
  auto frozen = std::make_shared<Frozen>(*second.frozen_);
  frozen->rows = std::min(rows, store_->entries.size());
  frozen->types = store_->type_keys.size();
  second.frozen_ = std::move(frozen);
  return second;
}

std::uint32_t RowKeyStore::type_id(std::size_t i) const { return store_->entries[i].type; }
std::size_t RowKeyStore::type_count() const { return frozen_ ? frozen_->types : store_->type_keys.size(); }
std::string_view RowKeyStore::type_key_of(std::uint32_t type) const { return store_->type_keys[type]; }
std::uint64_t RowKeyStore::location_rank(std::uint32_t location) const {
  if (frozen_) return frozen_->location_labels[location];
  return store_->location_order.label(location);
}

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
  return type_text_of(row.is_dir, row.is_dir ? std::nullopt : file_extension(row.full_path()));
}

RowKeys row_filter_keys(const ResultRow& row) {
  RowKeys keys;
  keys.name_key = to_lower_full(row.name());
  keys.type_key = to_lower_full(type_text(row));
  keys.location_key = to_lower_full(row.location());
  return keys;
}

int compare_paths(std::string_view a, std::string_view b) {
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

int compare_rows(bool ascending, SortColumn column, const ResultRow& a, RowKeyView ka,
                 const ResultRow& b, RowKeyView kb) {
  const ColumnKey& by = column_key(column);
  int primary = 0;
  if (by.text) {
    primary = compare_bytes(ka.key(*by.text), kb.key(*by.text));
    if (!ascending) primary = -primary;
  } else {
    primary = compare_numbers(ascending, by.number(a), by.number(b));
  }
  if (primary != 0) return primary;
  if (const int c = compare_bytes(ka.name_key, kb.name_key); c != 0) return c;
  if (const int c = compare_bytes(ka.location_key, kb.location_key); c != 0) return c;
  return compare_paths(a.full_path(), b.full_path());
}

OrderedIndex RowOrder::entry(std::size_t index) const {
  const ColumnKey& by = column_key(column_);
  OrderedIndex e{0, 0, static_cast<std::uint32_t>(index), keys_->location_id(index)};
  if (!by.text) {
    // Rows with equal numbers are ordered by name, ascending: the low word holds the name key's
    // first bytes. Rows without a number go after every row with one, in both directions; the
    // two largest numbers share one, so those rows leave the low word empty and are always
    // compared in full.
    e.low = key_bytes(keys_->name_key(index), 0, 8);
    const std::optional<std::uint64_t> number = by.number(rows_[index]);
    if (!number) {
      e.high = UINT64_MAX;
      return e;
    }
    e.high = ascending_ ? *number : ~*number;
    if (e.high >= UINT64_MAX - 1) {
      e.high = UINT64_MAX - 1;
      e.low = 0;
    }
    return e;
  }
  const std::string_view key = keys_->key(*by.text, index);
  e.high = key_bytes(key, 0, 8);
  e.low = key_bytes(key, 8, 8);
  if (!ascending_) {
    e.high = ~e.high;
    e.low = ~e.low;
  }
  // A short key of another column than Name (most types) is whole in the high word: the low
  // word holds the first bytes of the name key instead, which its ties fall to (ascending), so
  // that rows of one type mostly compare without reading a key.
  if (*by.text != TextKey::Name && key.size() < 8) e.low = key_bytes(keys_->name_key(index), 0, 8);
  return e;
}

// Reading only what each key needs: two rows of one kept type need no bytes read, and location
// keys compare by their labels.
int RowOrder::compare_keys(TextKey which, const OrderedIndex& x, const OrderedIndex& y) const {
  const RowKeyStore& keys = *keys_;
  switch (which) {
    case TextKey::Name: return compare_bytes(keys.name_key(x.index), keys.name_key(y.index));
    case TextKey::Type:
      return keys.same_type(x.index, y.index) ? 0 : compare_bytes(keys.type_key(x.index), keys.type_key(y.index));
    case TextKey::Location: return keys.compare_locations(x.location, y.location);
  }
  return 0;
}

// compare_rows, reading only the keys each step needs: a short key is whole in the prefix.
bool RowOrder::full_before(const OrderedIndex& x, const OrderedIndex& y) const {
  const ColumnKey& by = column_key(column_);
  int c = 0;
  if (by.text) {
    // Equal prefixes whose last byte is padding hold two whole, equal keys: in the high word a
    // short key (the low word then held name bytes), else in the low word.
    const std::uint64_t padding = ascending_ ? 0x00 : 0xFF;
    const bool whole_keys_equal = (x.high & 0xFF) == padding || (x.low & 0xFF) == padding;
    if (!whole_keys_equal) c = compare_keys(*by.text, x, y);
    if (!ascending_) c = -c;
  } else {
    c = compare_numbers(ascending_, by.number(rows_[x.index]), by.number(rows_[y.index]));
  }
  if (c == 0 && by.text != TextKey::Name) c = compare_keys(TextKey::Name, x, y);
  if (c == 0 && by.text != TextKey::Location) c = compare_keys(TextKey::Location, x, y);
  if (c == 0) c = compare_paths(rows_[x.index].full_path(), rows_[y.index].full_path());
  return c != 0 ? c < 0 : x.index < y.index;
}

std::vector<OrderedIndex> RowOrder::sorted(const std::vector<std::size_t>& indices) const {
  return *sorted(indices, NEVER_CANCELLED);
}

std::optional<std::vector<OrderedIndex>> RowOrder::sorted(const std::vector<std::size_t>& indices,
                                                          const std::atomic<bool>& cancel) const {
  // At most a few milliseconds of work between two looks at the flag, whatever the row count.
  constexpr std::size_t STEP = std::size_t{1} << 16;
  const auto cancelled = [&cancel] { return cancel.load(std::memory_order_relaxed); };
  const auto less = [this](const OrderedIndex& a, const OrderedIndex& b) { return before(a, b); };
  const std::size_t n = indices.size();
  std::vector<OrderedIndex> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % STEP == 0 && cancelled()) return std::nullopt;
    entries.push_back(entry(indices[i]));
  }
  // Quicksort's upper levels one partition at a time, each range of at most STEP entries then
  // sorted whole. `before` is a strict total order, so a median of three distinct entries leaves
  // entries on both sides; a range split too often (an adversarial order) is sorted whole.
  struct Range {
    std::size_t first, last;
    int splits_left;
  };
  int depth = 0;
  for (std::size_t m = n; m > 1; m >>= 1) depth += 2;
  std::vector<Range> ranges{{0, n, depth}};
  const auto at = [&entries](std::size_t i) { return entries.begin() + static_cast<std::ptrdiff_t>(i); };
  while (!ranges.empty()) {
    if (cancelled()) return std::nullopt;
    const Range range = ranges.back();
    ranges.pop_back();
    if (range.last - range.first <= STEP || range.splits_left == 0) {
      std::sort(at(range.first), at(range.last), less);
      continue;
    }
    const OrderedIndex& a = entries[range.first];
    const OrderedIndex& b = entries[range.first + (range.last - range.first) / 2];
    const OrderedIndex& c = entries[range.last - 1];
    const OrderedIndex pivot = less(a, b) ? (less(b, c) ? b : less(a, c) ? c : a)
                                          : (less(a, c) ? a : less(b, c) ? c : b);
    const auto middle = std::partition(at(range.first), at(range.last),
                                       [&](const OrderedIndex& e) { return less(e, pivot); });
    const std::size_t split = static_cast<std::size_t>(middle - entries.begin());
    ranges.push_back({range.first, split, range.splits_left - 1});
    ranges.push_back({split, range.last, range.splits_left - 1});
  }
  return entries;
}

bool sort_row_indices(std::vector<std::size_t>& order, bool ascending, SortColumn column,
                      RowsView rows, const RowKeyStore& keys, const std::atomic<bool>& cancel) {
  if (order.size() < 2) return !cancel.load(std::memory_order_relaxed);
  const auto entries = RowOrder(ascending, column, rows, keys).sorted(order, cancel);
  if (!entries) return false;
  for (std::size_t i = 0; i < entries->size(); ++i) order[i] = (*entries)[i].index;
  return true;
}

namespace {

// Sorts `items` by `less`, in a few slices at once (threads of their own), which are then
// merged: `less` is a total order, so the outcome is the one a single sort gives.
template <typename T, typename Less>
void sort_in_slices(std::vector<T>& items, Less less) {
  constexpr std::size_t MIN_SLICE = 1 << 17;
  constexpr const char* THREAD_NAME = "quarvex-sort";
  // A power of two, so that the slices merge in pairs.
  const std::size_t slices = std::bit_floor(split_thread_count(items.size(), MIN_SLICE, 4));
  std::vector<std::size_t> bounds;
  for (std::size_t i = 0; i <= slices; ++i) bounds.push_back(items.size() * i / slices);
  const auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(bounds[i]); };
  run_split(THREAD_NAME, slices, [&](std::size_t i) { std::sort(at(i), at(i + 1), less); });
  for (std::size_t width = 1; width < slices; width *= 2) {
    run_split(THREAD_NAME, slices / (width * 2), [&](std::size_t pair) {
      const std::size_t first = pair * width * 2;
      std::inplace_merge(at(first), at(first + width), at(first + width * 2), less);
    });
  }
}

}  // namespace

NameOrder all_rows_by_name(RowsView rows, const RowKeyStore& keys) {
  const RowOrder order(true, SortColumn::Name, rows, keys);
  std::vector<OrderedIndex> entries(rows.size());
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = order.entry(i);
  sort_in_slices(entries, [&order](const OrderedIndex& a, const OrderedIndex& b) { return order.before(a, b); });
  NameOrder out;
  out.rows.reserve(entries.size());
  out.same_name_as_previous.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const OrderedIndex& e = entries[i];
    out.rows.push_back(e.index);
    // Unequal prefixes are unequal names; equal ones that end in padding hold two whole names.
    if (i > 0 && e.high == entries[i - 1].high && e.low == entries[i - 1].low) {
      out.same_name_as_previous[i] = (e.low & 0xFF) == 0 || keys.name_key(e.index) == keys.name_key(entries[i - 1].index);
    }
  }
  return out;
}

namespace {

// Name descending: the runs of equal name keys in reverse, each run keeping its own order.
std::vector<std::uint32_t> reversed_name_runs(const NameOrder& by_name) {
  const std::vector<std::uint32_t>& order = by_name.rows;
  std::vector<std::uint32_t> out;
  out.reserve(order.size());
  std::size_t end = order.size();
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && by_name.same_name_as_previous[begin]) --begin;
    out.insert(out.end(), order.begin() + static_cast<std::ptrdiff_t>(begin),
               order.begin() + static_cast<std::ptrdiff_t>(end));
    end = begin;
  }
  return out;
}

// Each row's place in the name order, by row index.
std::vector<std::uint32_t> name_places(const NameOrder& by_name) {
  std::vector<std::uint32_t> place(by_name.rows.size());
  for (std::size_t i = 0; i < by_name.rows.size(); ++i) place[by_name.rows[i]] = static_cast<std::uint32_t>(i);
  return place;
}

// TYPE: a few distinct keys, so a counting pass by each type's rank among the keys. Ranks are
// read per row in row order, then the name order is walked once.
std::vector<std::uint32_t> by_type_rank(const NameOrder& by_name, bool ascending, const RowKeyStore& keys) {
  const std::size_t types = keys.type_count();
  std::vector<std::uint32_t> ids(types);
  for (std::uint32_t t = 0; t < types; ++t) ids[t] = t;
  std::sort(ids.begin(), ids.end(),
            [&](std::uint32_t a, std::uint32_t b) { return keys.type_key_of(a) < keys.type_key_of(b); });
  // Equal keys share a rank: two extensions can make one type key.
  std::vector<std::uint32_t> rank(types);
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < types; ++i) {
    if (i > 0 && keys.type_key_of(ids[i]) != keys.type_key_of(ids[i - 1])) ++last;
    rank[ids[i]] = last;
  }
  if (!ascending) {
    for (std::uint32_t& r : rank) r = last - r;
  }
  std::vector<std::uint32_t> row_rank(by_name.rows.size());
  for (std::size_t row = 0; row < row_rank.size(); ++row) row_rank[row] = rank[keys.type_id(row)];
  std::vector<std::size_t> starts(static_cast<std::size_t>(last) + 2, 0);
  for (const std::uint32_t r : row_rank) ++starts[r + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<std::uint32_t> out(by_name.rows.size());
  for (const std::uint32_t row : by_name.rows) out[starts[row_rank[row]]++] = row;
  return out;
}

// A column with a number per row: rows sorted by (number, place in the name order). The numbers
// are read in row order.
template <typename NumberOf>
std::vector<std::uint32_t> by_number(const NameOrder& by_name, NumberOf number_of) {
  struct Keyed {
    std::uint64_t number;
    std::uint32_t missing;  // 1 for a row without a value: after every row with one
    std::uint32_t place;
  };
  const std::vector<std::uint32_t> place = name_places(by_name);
  std::vector<Keyed> keyed(place.size());
  for (std::size_t row = 0; row < place.size(); ++row) {
    const std::optional<std::uint64_t> n = number_of(row);
    keyed[row] = Keyed{n.value_or(0), n ? 0u : 1u, place[row]};
  }
  sort_in_slices(keyed, [](const Keyed& a, const Keyed& b) {
    if (a.missing != b.missing) return a.missing < b.missing;
    if (a.number != b.number) return a.number < b.number;
    return a.place < b.place;
  });
  std::vector<std::uint32_t> out(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = by_name.rows[keyed[i].place];
  return out;
}

}  // namespace

std::vector<std::uint32_t> rows_in_column_order(const NameOrder& by_name, bool ascending, SortColumn column,
                                                RowsView rows, const RowKeyStore& keys) {
  const auto directed = [ascending](std::uint64_t v) { return ascending ? v : ~v; };
  const ColumnKey& by = column_key(column);
  if (!by.text) {
    return by_number(by_name, [&](std::size_t row) -> std::optional<std::uint64_t> {
      const std::optional<std::uint64_t> number = by.number(rows[row]);
      if (!number) return std::nullopt;
      return directed(*number);
    });
  }
  switch (*by.text) {
    case TextKey::Name: return ascending ? by_name.rows : reversed_name_runs(by_name);
    case TextKey::Type: return by_type_rank(by_name, ascending, keys);
    case TextKey::Location:
      return by_number(by_name, [&](std::size_t row) -> std::optional<std::uint64_t> {
        return directed(keys.location_rank(keys.location_id(row)));
      });
  }
  return by_name.rows;
}

void sort_row_indices(std::vector<std::size_t>& order, bool ascending, SortColumn column,
                      RowsView rows, const RowKeyStore& keys) {
  sort_row_indices(order, ascending, column, rows, keys, NEVER_CANCELLED);
}

}  // namespace quarvex
