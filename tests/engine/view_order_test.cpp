#include "engine/view_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quarvex {
namespace {

constexpr SortColumn ALL_COLUMNS[] = {SortColumn::Name, SortColumn::Type, SortColumn::Location, SortColumn::Size,
                                      SortColumn::Modified};

ResultRow file_row(std::string location, std::string name, std::optional<std::uint64_t> size = {},
                   std::optional<FileTime> modified = {}) {
  return ResultRow(name, location, location + "/" + name, false, size, modified);
}

// Rows that tie often: names and folders sharing long prefixes, equal names in several
// folders, upper and lower case, sizes and times at the limits and absent, exact duplicates.
std::vector<ResultRow> tricky_rows(std::size_t count) {
  std::mt19937 rng(11);
  const std::vector<std::string> stems = {"shared-prefix-long-name-", "Shared-Prefix-Long-Name-", "a", "z", "m",
                                          "\xC3\xA9t\xC3\xA9", "makefile", "readme"};
  const std::vector<std::string> extensions = {".txt", ".TXT", "", ".tar.gz", ".", ".md"};
  const std::vector<std::optional<std::uint64_t>> sizes = {0, 1, UINT64_MAX, UINT64_MAX - 1, std::nullopt, 4096};
  const std::vector<std::optional<FileTime>> times = {INT64_MIN, -1, 0, INT64_MAX, std::nullopt, 1};
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string location = "/home/user/projects/long-common-folder-" + std::to_string(rng() % 4);
    std::string name = stems[rng() % stems.size()] + std::to_string(rng() % 6) + extensions[rng() % extensions.size()];
    ResultRow row = file_row(location, name, sizes[rng() % sizes.size()], times[rng() % times.size()]);
    if (rng() % 7 == 0) {
      row = ResultRow(name, location, location + "/" + name, true, std::nullopt, row.modified);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

RowKeyStore keys_of(const std::vector<ResultRow>& rows) {
  RowKeyStore keys;
  for (const ResultRow& r : rows) keys.push_back(r);
  return keys;
}

std::vector<std::size_t> full_sort(std::vector<std::size_t> indices, bool ascending, SortColumn column,
                                   const std::vector<ResultRow>& rows, const RowKeyStore& keys) {
  sort_row_indices(indices, ascending, column, rows, keys);
  return indices;
}

// Positions, iteration and the index list all give the same sequence.
void expect_view(const ViewOrder& view, const std::vector<std::size_t>& expected, const std::string& what) {
  ASSERT_EQ(view.size(), expected.size()) << what;
  EXPECT_EQ(view.indices(), expected) << what;
  EXPECT_EQ(std::vector<std::size_t>(view.begin(), view.end()), expected) << what;
  for (std::size_t p = 0; p < expected.size(); p += 7) {
    ASSERT_EQ(view[p], expected[p]) << what << " at " << p;
  }
  if (!expected.empty()) {
    EXPECT_EQ(view[expected.size() - 1], expected.back()) << what;
  }
}

// Thousands of rows in batches of every size (blocks fill and split), a filter letting some
// through: after every batch the view is exactly the full stable sort of the rows it holds.
TEST(ViewOrder, BatchesMergedInGiveTheFullSortAfterEveryBatch) {
  const std::vector<ResultRow> rows = tricky_rows(6000);
  const RowKeyStore keys = keys_of(rows);
  std::mt19937 rng(3);
  for (const SortColumn column : ALL_COLUMNS) {
    for (const bool ascending : {true, false}) {
      const std::string what = std::to_string(static_cast<int>(column)) + (ascending ? " asc" : " desc");
      ViewOrder view;
      std::vector<std::size_t> shown;
      std::size_t next = 0;
      while (next < rows.size()) {
        const std::size_t batch_size = std::min<std::size_t>(rows.size() - next, 1 + rng() % 900);
        std::vector<std::size_t> batch;
        for (std::size_t i = next; i < next + batch_size; ++i) {
          if (i % 5 != 0) batch.push_back(i);
        }
        next += batch_size;
        view.insert(batch, ascending, column, rows, keys);
        shown.insert(shown.end(), batch.begin(), batch.end());
        expect_view(view, full_sort(shown, ascending, column, rows, keys), what);
      }
    }
  }
}

// The oracle: std::stable_sort of the shown indices, taken in found order, by compare_rows alone.
std::vector<std::size_t> stable_sorted(std::vector<std::size_t> indices, bool ascending, SortColumn column,
                                       const std::vector<ResultRow>& rows, const RowKeyStore& keys) {
  std::sort(indices.begin(), indices.end());
  std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    return compare_rows(ascending, column, rows[a], keys[a], rows[b], keys[b]) < 0;
  });
  return indices;
}

// Batches of random sizes (empty ones, single rows, and batches far larger than a block, so that
// one block takes a long run and splits into several), their rows in shuffled order, some rows
// never shown: after every batch the view equals the stable sort by the comparator itself.
TEST(ViewOrder, RandomBatchesKeepTheViewAStableSortByTheComparator) {
  struct Case {
    SortColumn column;
    bool ascending;
    bool in_found_order;  // rows that arrive already in the view's order (all land at its end)
  };
  const Case cases[] = {
      {SortColumn::Name, true, false},     {SortColumn::Name, false, false}, {SortColumn::Type, true, false},
      {SortColumn::Type, false, false},    {SortColumn::Location, true, false}, {SortColumn::Location, false, true},
      {SortColumn::Size, true, false},     {SortColumn::Size, false, false},  {SortColumn::Modified, true, false},
      {SortColumn::Modified, false, true}, {SortColumn::Name, true, true},
  };
  std::vector<ResultRow> rows = tricky_rows(9000);
  for (std::size_t i = 0; i < 3000; ++i) rows.push_back(file_row("/zz/ordered", "n" + std::to_string(100000 + i), i, i));
  const RowKeyStore keys = keys_of(rows);
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.column)) + (c.ascending ? " asc" : " desc") +
                             (c.in_found_order ? " in order" : "");
    std::mt19937 rng(static_cast<unsigned>(static_cast<int>(c.column) * 2 + c.ascending));
    std::vector<std::size_t> arrival(rows.size());
    std::iota(arrival.begin(), arrival.end(), 0);
    if (c.in_found_order) {
      // Only the ordered tail, each batch after every row before it.
      arrival.erase(arrival.begin(), arrival.begin() + 9000);
      arrival = stable_sorted(arrival, c.ascending, c.column, rows, keys);
    }
    ViewOrder view;
    std::vector<std::size_t> shown;
    for (std::size_t next = 0; next < arrival.size();) {
      const std::size_t sizes[] = {0, 1, 2, 37, 128, 700, 2500};
      const std::size_t size = std::min(arrival.size() - next, sizes[rng() % std::size(sizes)]);
      std::vector<std::size_t> batch;
      for (std::size_t k = next; k < next + size; ++k) {
        if (rng() % 6 != 0) batch.push_back(arrival[k]);
      }
      next += size;
      if (!c.in_found_order) std::shuffle(batch.begin(), batch.end(), rng);
      view.insert(batch, c.ascending, c.column, rows, keys);
      shown.insert(shown.end(), batch.begin(), batch.end());
      expect_view(view, stable_sorted(shown, c.ascending, c.column, rows, keys), what);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// All new rows landing in one place (a folder's files sorted by location; rows found in order)
// split the blocks they fill and still come out in order.
TEST(ViewOrder, RowsThatAllGoToOnePlaceSplitTheirBlocks) {
  std::vector<ResultRow> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back(file_row("/b", "f" + std::to_string(1000 + i), i));
  for (int i = 0; i < 3000; ++i) rows.push_back(file_row("/a", "g" + std::to_string(i % 10), 5));
  const RowKeyStore keys = keys_of(rows);
  for (const SortColumn column : {SortColumn::Location, SortColumn::Name, SortColumn::Size}) {
    ViewOrder view;
    std::vector<std::size_t> shown;
    for (std::size_t start = 0; start < rows.size(); start += 2048) {
      std::vector<std::size_t> batch(std::min<std::size_t>(2048, rows.size() - start));
      std::iota(batch.begin(), batch.end(), start);
      view.insert(batch, true, column, rows, keys);
      shown.insert(shown.end(), batch.begin(), batch.end());
    }
    expect_view(view, full_sort(shown, true, column, rows, keys), std::to_string(static_cast<int>(column)));
  }
}

TEST(ViewOrder, PlacesNewRowsAtBothEndsAndAfterEqualOlderRows) {
  const std::vector<ResultRow> rows = {
      file_row("/r", "m", 5),  // 0
      file_row("/r", "p", 6),  // 1
      file_row("/r", "z", 9),  // 2: larger than every old row
      file_row("/r", "a", 1),  // 3: smaller than every old row
      file_row("/r", "m", 5),  // 4: equal to row 0, found later
      file_row("/r", "n", 5),  // 5: between 0 and 1
  };
  const RowKeyStore keys = keys_of(rows);
  ViewOrder view;
  view.assign({1, 0}, true, SortColumn::Size, rows, keys);
  view.insert({5, 2, 4, 3}, true, SortColumn::Size, rows, keys);
  EXPECT_EQ(view.indices(), (std::vector<std::size_t>{3, 0, 4, 5, 1, 2}));
  view.assign({1, 0}, false, SortColumn::Size, rows, keys);
  view.insert({4, 3, 2}, false, SortColumn::Size, rows, keys);
  EXPECT_EQ(view.indices(), (std::vector<std::size_t>{2, 1, 0, 4, 3}));
}

// Rows merged in for another column or direction than the view's sort the whole view anew; a
// sort of the same rows gives the full sort whatever order they were in.
TEST(ViewOrder, AnotherOrderSortsTheWholeView) {
  const std::vector<ResultRow> rows = tricky_rows(1500);
  const RowKeyStore keys = keys_of(rows);
  std::vector<std::size_t> first(1000);
  std::iota(first.begin(), first.end(), 0);
  std::vector<std::size_t> rest(500);
  std::iota(rest.begin(), rest.end(), 1000);
  ViewOrder view;
  view.assign(first, true, SortColumn::Name, rows, keys);
  view.insert(rest, false, SortColumn::Modified, rows, keys);
  std::vector<std::size_t> all(1500);
  std::iota(all.begin(), all.end(), 0);
  expect_view(view, full_sort(all, false, SortColumn::Modified, rows, keys), "merged for another order");
  view.sort(true, SortColumn::Type, rows, keys);
  expect_view(view, full_sort(all, true, SortColumn::Type, rows, keys), "sorted anew");
  view.clear();
  EXPECT_TRUE(view.empty());
  EXPECT_EQ(view.begin(), view.end());
}

}  // namespace
}  // namespace quarvex
