// Row order speed at a million rows: a full sort of the view by each column and direction, and
// the merge of one 128-row search batch into an already sorted view of a million rows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/row_order.h"
#include "engine/view_order.h"

namespace {

using namespace quarvex;

constexpr std::size_t VIEW_ROWS = 1'000'000;
constexpr std::size_t BATCH_ROWS = 128;
constexpr std::size_t MERGE_ITERATIONS = 1000;

// Rows shaped like a real walk: a few thousand folders, repeated names, mixed extensions and
// case, about one row in eight without a size and one in forty without a time.
struct RowSet {
  std::vector<ResultRow> rows;
  RowKeyStore keys;
};

RowSet make_rows(std::size_t count) {
  static const char* const EXTENSIONS[] = {"txt", "CPP", "h", "png", "Json", "md", "", "tar.gz"};
  std::mt19937_64 rng(42);
  RowSet set;
  set.rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string location = "/home/user/Projects/p" + std::to_string(rng() % 300) + "/Src" +
                                 std::to_string(rng() % 20);
    const bool is_dir = rng() % 10 == 0;
    std::string name = (rng() % 2 ? "File_" : "file_") + std::to_string(rng() % 50'000);
    const char* ext = EXTENSIONS[rng() % 8];
    if (!is_dir && *ext) name += std::string(".") + ext;
    ResultRow row(name, location, location + "/" + name, is_dir);
    if (!row.is_dir && rng() % 8 != 0) row.size = rng() % 10'000'000;
    if (rng() % 40 != 0) row.modified = 133'000'000'000'000'000LL + static_cast<FileTime>(rng() % 1'000'000'000'000'000ULL);
    set.keys.push_back(row);
    set.rows.push_back(std::move(row));
  }
  return set;
}

const RowSet& rows_for_sort() {
  static const RowSet set = make_rows(VIEW_ROWS);
  return set;
}

const RowSet& rows_for_merge() {
  static const RowSet set = make_rows(VIEW_ROWS + BATCH_ROWS * MERGE_ITERATIONS);
  return set;
}

// Sorting the view in found order, as a click on a column header does.
void BM_SortByColumn(benchmark::State& state) {
  const auto column = static_cast<SortColumn>(state.range(0));
  const bool ascending = state.range(1) != 0;
  const RowSet& set = rows_for_sort();
  std::vector<std::size_t> order(VIEW_ROWS);
  for (auto _ : state) {
    state.PauseTiming();
    std::iota(order.begin(), order.end(), 0);
    state.ResumeTiming();
    sort_row_indices(order, ascending, column, set.rows, set.keys);
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["rows"] = static_cast<double>(VIEW_ROWS);
}

// The same sort in cancellable steps, as the console program runs it after a search.
void BM_CancellableSortByColumn(benchmark::State& state) {
  const auto column = static_cast<SortColumn>(state.range(0));
  const bool ascending = state.range(1) != 0;
  const RowSet& set = rows_for_sort();
  const std::atomic<bool> never{false};
  std::vector<std::size_t> order(VIEW_ROWS);
  for (auto _ : state) {
    state.PauseTiming();
    std::iota(order.begin(), order.end(), 0);
    state.ResumeTiming();
    sort_row_indices(order, ascending, column, set.rows, set.keys, never);
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["rows"] = static_cast<double>(VIEW_ROWS);
}

// One batch of new rows merged into a sorted view that already holds a million rows; the view
// grows by one batch per iteration, as during a long search.
void BM_MergeBatchIntoSortedView(benchmark::State& state) {
  const auto column = static_cast<SortColumn>(state.range(0));
  const bool ascending = state.range(1) != 0;
  const RowSet& set = rows_for_merge();
  std::vector<std::size_t> all(VIEW_ROWS);
  std::iota(all.begin(), all.end(), 0);
  ViewOrder view;
  view.assign(std::move(all), ascending, column, set.rows, set.keys);
  std::size_t next = VIEW_ROWS;
  for (auto _ : state) {
    std::vector<std::size_t> batch(BATCH_ROWS);
    std::iota(batch.begin(), batch.end(), next);
    next += BATCH_ROWS;
    view.insert(batch, ascending, column, set.rows, set.keys);
    benchmark::DoNotOptimize(view.size());
  }
  state.counters["view rows"] = static_cast<double>(view.size());
}

void column_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"column", "ascending"});
  for (int column = 0; column <= 4; ++column) {
    for (int ascending = 1; ascending >= 0; --ascending) b->Args({column, ascending});
  }
}

}  // namespace

BENCHMARK(BM_SortByColumn)->Apply(column_args)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CancellableSortByColumn)->Apply(column_args)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeBatchIntoSortedView)
    ->Apply(column_args)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(MERGE_ITERATIONS);

BENCHMARK_MAIN();
