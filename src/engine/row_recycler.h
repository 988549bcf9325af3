// Rows a reader of the search channel is done with, handed back to the worker that made them:
// a stream of rows then reuses the same path buffers, rather than allocating each row's path
// on the worker's thread and freeing it on the reader's (where the two threads contend for the
// allocator's lock).
#pragma once
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/result_row.h"

namespace quarvex {

class RowRecycler {
 public:
  // The reader's side: rows written out and no longer needed. Beyond a few batches' worth
  // waiting they are freed here instead.
  void give_back(std::vector<ResultRow>&& rows) {
    std::lock_guard lock(mutex_);
    if (batches_.size() < MAX_BATCHES_WAITING) batches_.push_back(std::move(rows));
  }

  // The worker's side: rows given back (to take their buffers from), empty when none wait.
  std::vector<ResultRow> take() {
    std::lock_guard lock(mutex_);
    if (batches_.empty()) return {};
    std::vector<ResultRow> rows = std::move(batches_.back());
    batches_.pop_back();
    return rows;
  }

 private:
  static constexpr std::size_t MAX_BATCHES_WAITING = 16;
  std::mutex mutex_;
  std::vector<std::vector<ResultRow>> batches_;
};

}  // namespace quarvex
