// The program's own threads as the operating system sees them: their names (ps, top, debuggers),
// cut to the 15-byte limit the system allows, the word they sleep on until another wakes them, and
// how many CPUs and descriptors they may use. Every thread of ours starts here, named: one that
// lives as long as the program, one job split over a few threads, and one value made on a thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace quarvex {

inline constexpr std::size_t MAX_THREAD_NAME_BYTES = 15;

// The name as the system will store it: at most 15 bytes, never ending inside a UTF-8 sequence.
std::string os_thread_name(std::string_view name);
// Failures are ignored: a thread name is a diagnostic aid only.
void set_current_thread_name(std::string_view name);

// A new thread named `name` (as os_thread_name cuts it) running `body`; every thread of ours is
// started here. Throws std::system_error when the system starts none.
template <typename Body>
std::thread start_named_thread(std::string_view name, Body body) {
  return std::thread([name = std::string(name), body = std::move(body)]() mutable {
    set_current_thread_name(name);
    body();
  });
}

// A thread that lives as long as the program (a static holds it): named and started by the
// constructor, and at the program's exit asked to end by `ask_to_end`, then joined, so that it
// never runs on while the program's statics go. Throws std::system_error as start_named_thread.
class ProgramThread {
 public:
  ProgramThread(std::string_view name, std::function<void()> body, std::function<void()> ask_to_end)
      : ask_to_end_(std::move(ask_to_end)), thread_(start_named_thread(name, std::move(body))) {}
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;
  ~ProgramThread() {
    ask_to_end_();
    thread_.join();
  }

 private:
  std::function<void()> ask_to_end_;
  std::thread thread_;
};

// A hint to the CPU inside a spin-wait loop (lets a sibling hardware thread run).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeps while `word` holds `seen`, at most `limit` (a spurious early return is possible: look
// again). Woken by wake_word_waiters on the same word; the pair works across threads of this
// process only.
void wait_while_word_is(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::nanoseconds limit);
void wake_word_waiters(std::atomic<std::uint32_t>& word);
// The same pair for a word in memory that other processes map too (a shared memfd): the wait is
// not the process-private kind.
void wait_while_shared_word_is(std::uint32_t& word, std::uint32_t seen, std::chrono::nanoseconds limit);
void wake_shared_word_waiters(std::uint32_t& word);

// The online CPUs this process may run on (its affinity mask may allow fewer, as `taskset` sets);
// at least 1.
std::size_t usable_cpu_count();

// How many threads a job of `items` items is split over: one per usable CPU, at most
// `max_threads`, and no more than leaves each at least `min_items` items; at least 1.
std::size_t split_thread_count(std::size_t items, std::size_t min_items, std::size_t max_threads);

// Runs step(0) ... step(count - 1) at once and returns when all have returned: step(0) on the
// calling thread, every other on a thread of its own named `name`. A step whose thread cannot be
// started runs on the calling thread instead, so a count of 1 starts no thread at all. Steps do
// not throw.
void run_split(std::string_view name, std::size_t count, const std::function<void(std::size_t)>& step);

// One value made by `make` on a thread of its own named `name`, for the caller to take once it is
// ready without ever waiting for it meanwhile. Without a thread the value is made at once, on the
// calling thread. The thread is joined when the value is taken, and when the holder goes or is
// given another value (waiting for the value first). `when_ready`, when given, runs right after
// the value is ready (on the same thread): a wake for whoever polls ready().
template <typename T>
class ThreadResult {
 public:
  ThreadResult() = default;
  template <typename Make>
  ThreadResult(std::string_view name, Make make, std::function<void()> when_ready = {}) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(make));
    result_ = task->get_future();
    const auto run = [task, when_ready = std::move(when_ready)] {
      (*task)();
      if (when_ready) when_ready();
    };
    try {
      thread_ = start_named_thread(name, run);
    } catch (const std::system_error&) {
      run();
    }
  }
  ThreadResult(ThreadResult&&) noexcept = default;
  ThreadResult& operator=(ThreadResult&& other) noexcept {
    if (this != &other) {
      join();
      result_ = std::move(other.result_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~ThreadResult() { join(); }

  // A value is on its way or ready, not yet taken.
  bool valid() const { return result_.valid(); }
  bool ready() const { return valid() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // The value (or what `make` threw), waiting for it if need be; valid() is false after.
  T get() {
    join();
    return result_.get();
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::future<T> result_;
  std::thread thread_;
};

// How many more descriptors this process may open under its soft limit (RLIMIT_NOFILE), less a
// reserve for what the program itself keeps open (standard streams, pipes, the display).
std::size_t spare_descriptor_count();

// Grows the process's descriptor table at once to hold as many descriptors as a search uses
// (at most 1024, within the soft limit). Called before the program starts its threads: the
// system grows the table of a process with several threads only after a pause that holds up
// every thread opening a file meanwhile (milliseconds each time, and a walk grows it twice or
// three times). Nothing is opened or closed that the process holds.
void reserve_descriptor_table();

}  // namespace quarvex
