// ContentPool: tests the content of several files at once on reader threads. Tests are handed
// in in walk order into a bounded ring, started in that order, may end in any order, and are
// taken back in the order they were handed in, so the caller sees them exactly as one thread
// would.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/content_matcher.h"
#include "engine/content_query.h"
#include "platform/file_info.h"
#include "platform/fs_walk.h"

namespace quarvex {

// One file's content test. The caller fills the first part, the pool the second.
struct ContentTest {
  std::shared_ptr<const SharedFolder> folder;  // the folder that listed the file
  std::string name;                            // the file's name in that folder
  bool known_regular = false;  // the listing says a regular file (saves the check before the open)
  bool wants_info = false;     // after a match, read the open file's metadata into `info`

  ContentMatch outcome = ContentMatch::NotMatched;
  bool cancel_seen = false;  // the cancel flag was raised by the time the test ended
  std::optional<OsError> info_error;
  FileInfo info;
};

class ContentPool {
 public:
  // `threads` 0: every test runs inside submit(), on the caller's thread. `capacity`: tests handed
  // in and not yet taken back, at most (at least 1; rounded up to a power of two). `query` and
  // `cancel` must outlive the pool.
  ContentPool(const ContentQuery& query, const std::atomic<bool>& cancel, std::size_t threads,
              std::size_t capacity);
  // Tests still running end at their next read (their answers are dropped); the threads are joined.
  ~ContentPool();
  ContentPool(const ContentPool&) = delete;
  ContentPool& operator=(const ContentPool&) = delete;

  bool full() const { return tail_ - head_ == slots_.size(); }
  bool empty() const { return tail_ == head_; }
  std::size_t capacity() const { return slots_.size(); }

  // The slot of the next test to hand in (not full()); index() names it for the caller's own
  // data kept beside it (0 .. capacity - 1). Fill it, then submit().
  ContentTest& next_slot() { return slots_[tail_ & mask_].test; }
  std::size_t next_index() const { return tail_ & mask_; }
  void submit();

  // The oldest test not taken back once it has ended, waiting for it when `wait`; nullptr when
  // nothing is in flight, or (without `wait`) while it still runs.
  ContentTest* oldest(bool wait);
  // The same, waiting at most about `limit` (then nullptr while it still runs).
  ContentTest* oldest_within(std::chrono::milliseconds limit);
  std::size_t oldest_index() const { return head_ & mask_; }
  // Gives the oldest test's slot back (after oldest() answered it).
  void take_oldest();

 private:
  static constexpr std::size_t CACHE_LINE = 64;
  // A slot of its own cache lines: a reader finishing one test never takes the line the caller
  // reads the previous one from. The reader reads the folder's descriptor copied here, never the
  // shared folder, whose count the caller changes for every test.
  struct alignas(CACHE_LINE) Slot {
    ContentTest test;
    int folder_fd = -1;
    // The test's folder, as readers compare it with the folder of the test before (a reader may
    // look at a slot that is being filled again, and then does not claim it).
    std::atomic<const SharedFolder*> folder{nullptr};
    std::atomic<std::uint32_t> done{0};
  };

  void run(ContentTest& test, int folder_fd);
  std::uint64_t run_length(std::uint64_t first, std::uint64_t published) const;
  void wake_sleeping_readers();
  void wake_one_reader();
  void reader_loop();
  bool wait_until_done(Slot& slot, std::optional<std::chrono::steady_clock::time_point> until);
  bool work_waiting() const;

  const ContentQuery& query_;
  const std::atomic<bool>& cancel_;
  std::vector<Slot> slots_;  // a power of two of them
  std::size_t mask_;
  // Each group below is written by one side at its own pace and kept on a cache line of its
  // own: sharing one, every test handed in stalled on the line the idle readers were polling.
  // Counts of tests ever handed in and taken back, the caller's own; slot = count mod capacity.
  alignas(CACHE_LINE) std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
  // Shared with the readers without a lock: a reader claims the next test by raising `started_`
  // while it is below `published_` (tail_ as handed over). Idle readers sleep on `publish_seq_`,
  // a waiting caller on its test's `done` (with a time limit where it must also send rows); each
  // side wakes the other only when it sleeps. Handing a test in is a plain store, with no fence:
  // a reader that went to sleep unseen meanwhile is woken at the next test handed in, and at the
  // latest when the caller waits, which looks for sleepers behind a full fence.
  alignas(CACHE_LINE) std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint32_t> publish_seq_{0};
  alignas(CACHE_LINE) std::atomic<std::uint64_t> started_{0};
  // Idle readers spinning for the next test (at most one), and asleep; whether a wake-up is on
  // its way to one asleep.
  alignas(CACHE_LINE) std::atomic<std::uint32_t> spinning_readers_{0};
  std::atomic<std::uint32_t> sleeping_readers_{0};
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> caller_waiting_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> abandoned_{false};
  alignas(CACHE_LINE) std::vector<std::thread> threads_;
};

// Readers for a search's content tests: one per CPU this process may run on but the walking
// thread's (all of them on a machine of one or two), at most as many as the walk can feed.
std::size_t default_content_threads();

}  // namespace quarvex
