// TaskHandle: the UI's end of one background job, its receiver paired with its cancel flag.
// Dropping the handle raises the flag first, then lets go of the channel. And the start of a
// job's own thread.
#pragma once
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/channel.h"
#include "platform/file_info.h"
#include "platform/threads.h"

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

// Runs `body` on a thread of its own, named `name`, that nobody joins. An exception out of the
// body ends the thread quietly: what the body holds (the sending end of its channel) goes with
// it, so the receiver sees the early end. The system's error text when no thread can be started.
template <typename Body>
std::optional<std::string> start_job_thread(const char* name, Body body) {
  try {
    start_named_thread(name, [body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    return OsError{e.code().value()}.text();
  }
  return std::nullopt;
}

}  // namespace quarvex
