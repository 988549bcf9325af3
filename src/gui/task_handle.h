// TaskHandle: the UI's end of one background job, its receiver paired with its cancel flag.
// Dropping the handle raises the flag first, then lets go of the channel.
#pragma once
#include <utility>

#include "engine/channel.h"

namespace quarvex {

template <typename T>
class TaskHandle {
 public:
  TaskHandle() = default;
  // `cancel` may be empty for a job that cannot be stopped (the export).
  TaskHandle(Receiver<T> receiver, CancelFlag cancel)
      : receiver_(std::move(receiver)), cancel_(std::move(cancel)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
      release();
      receiver_ = std::move(other.receiver_);
      cancel_ = std::move(other.cancel_);
    }
    return *this;
  }
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  ~TaskHandle() { release(); }

  RecvStatus try_recv(T& out) { return receiver_.try_recv(out); }
  const CancelFlag& cancel_flag() const { return cancel_; }

  // Raises the job's flag, then closes the channel so a blocked sender fails at once.
  void release() {
    if (cancel_) cancel_->store(true);
    receiver_.close();
    cancel_.reset();
  }

 private:
  Receiver<T> receiver_;
  CancelFlag cancel_;
};

}  // namespace quarvex
