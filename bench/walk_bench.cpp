// Walk speed over a large tree (QUARVEX_BENCH_ROOT, else /usr): the bare walker, the walker with a
// metadata read per entry, and whole searches through the worker: with a name pattern, and of every
// entry as rows, as lines and as a count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/search_worker.h"
#include "platform/file_info.h"
#include "platform/fs_walk.h"

namespace {

using namespace quarvex;

std::string bench_root() {
  const char* root = std::getenv("QUARVEX_BENCH_ROOT");
  return root && *root ? root : "/usr";
}

// The bare walker, listing folders itself (0) or on that many threads ahead of it.
void BM_WalkOnly(benchmark::State& state) {
  std::uint64_t entries = 0;
  WalkLimits limits;
  limits.listing_threads = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    FsWalker walker(bench_root(), limits);
    while (const WalkItem* item = walker.next()) {
      benchmark::DoNotOptimize(item);
      ++entries;
    }
  }
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

void BM_WalkWithMetadata(benchmark::State& state) {
  std::uint64_t entries = 0;
  for (auto _ : state) {
    FsWalker walker(bench_root(), {});
    FileInfo info;
    while (const WalkItem* item = walker.next()) {
      if (!item->is_error) benchmark::DoNotOptimize(walker.read_info(info));
      ++entries;
    }
  }
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

// What the owner of a search wants of its rows.
enum class Rows { WithMetadata, PathsOnly, AsLines, CountedOnly };

// A whole search: compile, walk, name tests, metadata for the matches, batches over the channel.
// Lines are handed back as the console program hands them back once written.
void search(benchmark::State& state, const char* pattern, NameMatchMode mode, Rows rows = Rows::WithMetadata) {
  std::uint64_t scanned = 0, matches = 0;
  for (auto _ : state) {
    SearchOptions options;
    options.roots = {bench_root()};
    options.name_pattern = pattern;
    options.match_mode = mode;
    options.rows_need_metadata = rows == Rows::WithMetadata;
    options.rows_as_lines = rows == Rows::AsLines;
    options.rows_counted_only = rows == Rows::CountedOnly;
    WorkerSetup setup;
    setup.spare_lines = std::make_shared<SpareLineBuffers>();
    auto spare = setup.spare_lines;
    auto [tx, rx] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
    std::thread worker([options, setup, tx = std::move(tx)]() mutable {
      run_search_worker(std::move(options), std::move(tx), make_cancel_flag(), {}, std::move(setup));
    });
    while (auto event = rx.recv()) {
      if (auto* batch = std::get_if<SearchBatch>(&*event)) {
        benchmark::DoNotOptimize(batch->path_lines.data());
        spare->give_back(std::move(batch->path_lines));
      } else if (auto* done = std::get_if<SearchCompleted>(&*event)) {
        scanned += done->progress.counters.scanned;
        matches += done->progress.counters.matches;
      }
    }
    worker.join();
  }
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(scanned), benchmark::Counter::kIsRate);
  state.counters["matches"] =
      benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kAvgIterations);
}

void BM_SearchAutoWord(benchmark::State& state) { search(state, "lib", NameMatchMode::Auto); }
void BM_SearchWildcard(benchmark::State& state) { search(state, "*.so*;*.h", NameMatchMode::Wildcard); }
void BM_SearchRegex(benchmark::State& state) { search(state, "^lib.*\\.so\\.[0-9]+$", NameMatchMode::Regex); }

// Every entry, with size and time as the window and a sort need them, and without as the console
// program streams them.
void BM_SearchAllWithMetadata(benchmark::State& state) { search(state, "", NameMatchMode::Auto); }
void BM_SearchAllStreamed(benchmark::State& state) { search(state, "", NameMatchMode::Auto, Rows::PathsOnly); }
// As the console program asks when it writes to a pipe or a file, and when it counts.
void BM_SearchAllAsLines(benchmark::State& state) { search(state, "", NameMatchMode::Auto, Rows::AsLines); }
void BM_SearchAllCounted(benchmark::State& state) { search(state, "", NameMatchMode::Auto, Rows::CountedOnly); }

BENCHMARK(BM_WalkOnly)->Arg(0)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkWithMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAutoWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchWildcard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchRegex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllWithMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllStreamed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllAsLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllCounted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
