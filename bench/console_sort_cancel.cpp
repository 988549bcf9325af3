// How long the console program's final sort keeps running after Ctrl+C: the kept rows of a large
// search are sorted as the console program sorts them, the cancel flag goes up a little into the
// sort, and the time from the flag to the sort's return is printed beside the time of a whole
// sort. Asserts nothing.
//
//   console_sort_cancel [ROWS] [DELAY_MS]     defaults: 1050000 rows, the flag after 200 ms
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_output.h"

namespace {

using namespace quarvex;
using Clock = std::chrono::steady_clock;

// Rows shaped like a real walk: a few thousand folders, repeated names, mixed extensions and case.
std::vector<ResultRow> make_rows(std::size_t count) {
  static const char* const EXTENSIONS[] = {"txt", "CPP", "h", "png", "Json", "md", "", "tar.gz"};
  std::mt19937_64 rng(42);
  std::vector<ResultRow> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string location = "/home/user/Projects/p" + std::to_string(rng() % 300) + "/Src" +
                                 std::to_string(rng() % 20);
    std::string name = (rng() % 2 ? "File_" : "file_") + std::to_string(rng() % 50'000);
    const char* ext = EXTENSIONS[rng() % 8];
    if (*ext) name += std::string(".") + ext;
    rows.emplace_back(name, location, location + "/" + name, false);
  }
  return rows;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'050'000;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::vector<ResultRow> rows = make_rows(count);

  const std::atomic<bool> never{false};
  const auto whole_start = Clock::now();
  const std::size_t sorted = sorted_row_order(rows, true, SortColumn::Name, never).size();
  const double whole_ms = ms_since(whole_start);

  std::atomic<bool> cancel{false};
  Clock::time_point raised;
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    raised = Clock::now();
    cancel.store(true);
  });
  const auto start = Clock::now();
  const std::size_t given_up = sorted_row_order(rows, true, SortColumn::Name, cancel).size();
  const auto returned = Clock::now();
  interrupter.join();
  const double after_ms =
      returned > raised ? std::chrono::duration<double, std::milli>(returned - raised).count() : 0.0;

  std::printf("rows %zu: whole sort %.0f ms (%zu sorted)\n", count, whole_ms, sorted);
  std::printf("cancel %d ms into the sort: returned %.1f ms after the flag, %.0f ms after the start%s\n",
              delay_ms, after_ms, std::chrono::duration<double, std::milli>(returned - start).count(),
              given_up == count ? " (finished before the flag)" : "");
  return 0;
}
