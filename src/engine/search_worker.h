// The body of the search thread: compiles a request, walks its locations, tests every entry and
// streams result rows and counters over the search channel, ending with one completion.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/channel.h"
#include "engine/result_row.h"
#include "engine/search_options.h"

namespace quarvex {

// The monotonic clock the worker measures elapsed time and batch intervals with.
using WorkerClock = std::function<std::chrono::steady_clock::time_point()>;

// Buffers of batches' path_lines that their owner has written and hands back, for the worker to
// make later batches' lines in: memory already in place, where a fresh buffer for each batch
// costs its pages' faults and zeroing (a deep folder's batch runs to hundreds of kilobytes).
// Either side may call either function at any time.
class SpareLineBuffers {
 public:
  // Keeps the buffer's room (its text is dropped) while few are kept; otherwise frees it.
  void give_back(std::string&& lines);
  // An empty buffer, with the room of one given back where there is one.
  std::string take();

 private:
  std::mutex mutex_;
  std::vector<std::string> spare_;
};

// How the worker runs, beyond what the request says; tests choose other values.
struct WorkerSetup {
  WorkerClock clock;  // empty: the steady clock
  // Where the owner hands back the path_lines it has written (rows_as_lines); empty: none.
  std::shared_ptr<SpareLineBuffers> spare_lines;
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
