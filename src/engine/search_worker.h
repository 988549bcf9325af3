// The body of the search thread: compiles a request, walks its locations, tests every entry and
// streams result rows and counters over the search channel, ending with one completion.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "engine/channel.h"
#include "engine/result_row.h"
#include "engine/search_options.h"

namespace quarvex {

// The monotonic clock the worker measures elapsed time and batch intervals with.
using WorkerClock = std::function<std::chrono::steady_clock::time_point()>;

// How the worker runs, beyond what the request says; tests choose other values.
struct WorkerSetup {
  WorkerClock clock;  // empty: the steady clock
  // Files whose content is tested at once, each on a reader thread of the worker's; 0: one per
  // CPU the process may use. With 1 (or one CPU) the worker tests content on its own thread.
  // Rows, counters and events are the same whatever the number.
  std::size_t content_threads = 0;
  // Threads that list folders ahead of the walk; absent: one per CPU the process may use but
  // two (one with two or three CPUs, none with one), 0: the walk lists every folder itself. The
  // events are the same whatever the number.
  std::optional<std::size_t> listing_threads;
};

// `request_repaint` is empty in the console program; the windowed program passes a thread-safe
// callable that asks the GUI for a repaint after each send.
// Answers false when a failure escaped the walk: it is caught here, nothing more is sent, and the
// channel closes without a completion, which is how the owner sees a worker that failed.
bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint);
// The same with the clock given, so that batch timing can be driven without waiting.
bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint, WorkerClock clock);
bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint, WorkerSetup setup);

}  // namespace quarvex
