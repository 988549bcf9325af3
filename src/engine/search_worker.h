// The body of the search thread: compiles a request, walks its locations, tests every entry and
// streams result rows and counters over the search channel, ending with one completion.
#pragma once
#include <chrono>
#include <functional>

#include "engine/channel.h"
#include "engine/result_row.h"
#include "engine/search_options.h"

namespace quarvex {

// The monotonic clock the worker measures elapsed time and batch intervals with.
using WorkerClock = std::function<std::chrono::steady_clock::time_point()>;

// `request_repaint` is empty in the console program; the windowed program passes a thread-safe
// callable that asks the GUI for a repaint after each send.
// Answers false when a failure escaped the walk: it is caught here, nothing more is sent, and the
// channel closes without a completion, which is how the owner sees a worker that failed.
bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint);
// The same with the clock given, so that batch timing can be driven without waiting.
bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint, WorkerClock clock);

}  // namespace quarvex
