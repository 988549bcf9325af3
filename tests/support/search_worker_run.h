// Test support for the search worker: clocks that drive batch timing without waiting, and a run
// of the worker on its own thread with every event it sent collected in order.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "engine/search_worker.h"

namespace quarvex::test_support {

// Time stands still: batches go out only when 128 rows are pending.
inline WorkerClock frozen_clock() {
  return [] { return std::chrono::steady_clock::time_point{}; };
}

// Every reading is 200 ms after the previous one: every item is followed by a send.
inline WorkerClock stepping_clock() {
  auto ticks = std::make_shared<int>(0);
  return [ticks] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(200) * ++*ticks; };
}

struct WorkerEvents {
  std::vector<SearchEvent> events;
  bool ended_normally = false;

  // Every row of every batch, in the order sent.
  std::vector<ResultRow> rows() const {
    std::vector<ResultRow> out;
    for (const SearchEvent& e : events) {
      if (auto* b = std::get_if<SearchBatch>(&e)) out.insert(out.end(), b->rows.begin(), b->rows.end());
    }
    return out;
  }
};

// Runs the worker on a thread of its own, reading its channel to the end as the window does,
// taking a pause after each event when given one (a busy owner).
inline WorkerEvents run_worker_collecting(SearchOptions options, WorkerSetup setup, CancelFlag cancel,
                                          std::function<void()> request_repaint = {},
                                          std::chrono::microseconds pause_per_event = {}) {
  WorkerEvents out;
  auto [tx, rx] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
  std::thread worker([&, tx = std::move(tx)]() mutable {
    out.ended_normally = run_search_worker(std::move(options), std::move(tx), std::move(cancel),
                                           std::move(request_repaint), std::move(setup));
  });
  while (auto event = rx.recv()) {
    out.events.push_back(std::move(*event));
    if (pause_per_event.count() > 0) std::this_thread::sleep_for(pause_per_event);
  }
  worker.join();
  return out;
}

}  // namespace quarvex::test_support
