#include "engine/content_pool.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>

#include "platform/console_signals.h"
#include "platform/file_read.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

constexpr const char* READER_THREAD_NAME = "quarvex-reader";
// The caller's wait for the oldest test is spun out before it sleeps: a sleep and a wake-up cost
// more than most files take.
constexpr int SPINS_BEFORE_SLEEP = 2000;
// How long the one idle reader that looks for work spins before it sleeps too. Over the content
// corpus the walk hands in eight tests in ten within 1 us of the one before, and all but three in
// a thousand within 32 us (where it opens the next folder); a reader spinning longer only burns a
// CPU (with sixteen readers spinning 50 us after every file, a search on sixteen CPUs took about
// three times the CPU time of eight for no gain).
constexpr auto READER_SPIN = std::chrono::microseconds(40);
// Tests of one folder a reader claims at once, at most.
constexpr std::uint64_t MOST_TESTS_CLAIMED = 16;

// A reader's own descriptor for the folder of its last test: most tests in a row share a folder.
// The folder is known by its owner block, which the weak pointer keeps from being reused.
class ImportedFolder {
 public:
  int fd(const PrivateDescriptorTable& table, const std::shared_ptr<const SharedFolder>& folder, int process_fd) {
    if (!folder) return -1;
    if (fd_.is_open() && !folder_.owner_before(folder) && !folder.owner_before(folder_)) return fd_.fd();
    fd_ = ReadableFile(table.import(process_fd));
    folder_ = folder;
    return fd_.fd();
  }

 private:
  std::weak_ptr<const SharedFolder> folder_;
  ReadableFile fd_;
};

}  // namespace

// The walking thread needs a CPU of its own: readers spinning on every CPU slow it down (on eight
// CPUs, seven readers finish a search about an eighth sooner than eight). On two CPUs both read,
// since one reader beside the walk is slower than the walk alone. And no more readers than the
// walk can feed: it hands in a test about every microsecond, which a reader takes about eight to
// test; with fifteen readers on sixteen CPUs the literal, regex and HEX searches of the corpus
// took 10-30 % longer than with eight, the readers taking the walk's CPU time.
std::size_t default_content_threads() {
  constexpr std::size_t MOST_READERS = 8;
  const std::size_t cpus = usable_cpu_count();
  return std::min(cpus > 2 ? cpus - 1 : cpus, MOST_READERS);
}

ContentPool::ContentPool(const ContentQuery& query, const std::atomic<bool>& cancel, std::size_t threads,
                         std::size_t capacity)
    : query_(query), cancel_(cancel), slots_(std::bit_ceil(std::max<std::size_t>(capacity, 1))), mask_(slots_.size() - 1) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.push_back(start_named_thread(READER_THREAD_NAME, [this] { reader_loop(); }));
  } catch (...) {
    // Fewer readers than asked (the system refused a thread); with none, tests run in submit().
  }
}

ContentPool::~ContentPool() {
  abandoned_.store(true);
  stopping_.store(true);
  publish_seq_.fetch_add(1);
  publish_seq_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ContentPool::submit() {
  Slot& slot = slots_[tail_ & mask_];
  slot.folder_fd = slot.test.folder ? slot.test.folder->fd() : -1;
  slot.folder.store(slot.test.folder.get(), std::memory_order_relaxed);
  slot.done.store(0, std::memory_order_relaxed);
  ++tail_;
  if (threads_.empty()) {
    run(slot.test, slot.folder_fd);
    slot.done.store(1, std::memory_order_relaxed);
    return;
  }
  // A fenced store here stalled every test handed in on the line the readers poll.
  published_.store(tail_, std::memory_order_release);
  // A reader that spins, or one on its way up, takes it: no system call on the walking thread.
  if (spinning_readers_.load(std::memory_order_relaxed) == 0) wake_one_reader();
}

// At most one wake-up on its way: the reader woken claims a test and, if more wait with nobody
// looking, wakes the next one itself. `wake_pending_` may stay set wrongly only until a reader
// sleeps or wakes, which clears it; a wake-up too many costs one system call, never a test.
void ContentPool::wake_one_reader() {
  if (sleeping_readers_.load(std::memory_order_relaxed) == 0) return;
  if (wake_pending_.load(std::memory_order_relaxed) || wake_pending_.exchange(true)) return;
  publish_seq_.fetch_add(1);
  publish_seq_.notify_one();
}

// Behind a full fence, so that a reader either saw every test handed in before it went to sleep
// or is seen asleep here. Only a test nobody has claimed needs a reader, and one is enough: it
// wakes the next while more wait.
void ContentPool::wake_sleeping_readers() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (sleeping_readers_.load() == 0 || !work_waiting()) return;
  publish_seq_.fetch_add(1);
  publish_seq_.notify_one();
}

ContentTest* ContentPool::oldest(bool wait) {
  if (empty()) return nullptr;
  Slot& slot = slots_[head_ & mask_];
  if (slot.done.load(std::memory_order_acquire)) return &slot.test;
  if (!wait) return nullptr;
  wait_until_done(slot, std::nullopt);
  return &slot.test;
}

ContentTest* ContentPool::oldest_within(std::chrono::milliseconds limit) {
  if (empty()) return nullptr;
  Slot& slot = slots_[head_ & mask_];
  return wait_until_done(slot, std::chrono::steady_clock::now() + limit) ? &slot.test : nullptr;
}

// Spun out first (most tests end soon), then asleep on the slot's word until the test ends or
// `until` passes (a long test while rows are waiting to go out). True when the test has ended.
bool ContentPool::wait_until_done(Slot& slot, std::optional<std::chrono::steady_clock::time_point> until) {
  if (slot.done.load(std::memory_order_acquire)) return true;
  if (!threads_.empty()) wake_sleeping_readers();
  for (int spin = 0; spin < SPINS_BEFORE_SLEEP; ++spin) {
    if (slot.done.load(std::memory_order_acquire)) return true;
    cpu_relax();
  }
  caller_waiting_.store(true);
  while (!slot.done.load()) {
    std::chrono::nanoseconds left = std::chrono::seconds(1);
    if (until) {
      left = *until - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) break;
    }
    wait_while_word_is(slot.done, 0, left);
  }
  caller_waiting_.store(false);
  return slot.done.load() != 0;
}

void ContentPool::take_oldest() {
  if (empty()) return;
  slots_[head_ & mask_].test.folder.reset();
  ++head_;
}

bool ContentPool::work_waiting() const { return started_.load() < published_.load(); }

// How many tests from `first` on a reader claims at once: the tests of one folder in a row, so
// that it takes the folder into its own table once for all of them, but only where enough others
// wait that every reader has work besides (a run on one reader is a run not read in parallel).
std::uint64_t ContentPool::run_length(std::uint64_t first, std::uint64_t published) const {
  const std::uint64_t waiting = published - first;
  const std::uint64_t most = std::min<std::uint64_t>(waiting / (threads_.size() + 1), MOST_TESTS_CLAIMED);
  const SharedFolder* folder = slots_[first & mask_].folder.load(std::memory_order_relaxed);
  std::uint64_t length = 1;
  while (length < most && slots_[(first + length) & mask_].folder.load(std::memory_order_relaxed) == folder) ++length;
  return length;
}

// A reader with no work spins for a while only when no other reader does (one is enough to take
// the next test at once); the others sleep until a test is handed in that nobody takes.
void ContentPool::reader_loop() {
  block_console_signals_in_current_thread();
  PrivateDescriptorTable table;
  table.start();
  ImportedFolder folder;
  bool spinning = false;  // counted in spinning_readers_
  for (;;) {
    std::uint64_t next = started_.load();
    const std::uint64_t published = published_.load();
    if (next < published) {
      // The slots read to find the run are this reader's only if no other reader claimed any of
      // them meanwhile, which the exchange tells.
      const std::uint64_t claimed = run_length(next, published);
      if (!started_.compare_exchange_weak(next, next + claimed)) continue;
      if (spinning) {
        spinning = false;
        // The last one looking leaves: more tests waiting need another reader up.
        if (spinning_readers_.fetch_sub(1) == 1 && work_waiting()) wake_one_reader();
      } else if (work_waiting() && spinning_readers_.load(std::memory_order_relaxed) == 0) {
        wake_one_reader();
      }
      for (std::uint64_t index = next; index < next + claimed; ++index) {
        Slot& slot = slots_[index & mask_];
        run(slot.test, table.started() ? folder.fd(table, slot.test.folder, slot.folder_fd) : slot.folder_fd);
        slot.done.store(1);
        if (caller_waiting_.load()) wake_word_waiters(slot.done);
      }
      continue;
    }
    if (stopping_.load()) break;
    if (!spinning) {
      std::uint32_t none = 0;
      spinning = spinning_readers_.compare_exchange_strong(none, 1);
    }
    if (spinning) {
      bool found = false;
      const auto until = std::chrono::steady_clock::now() + READER_SPIN;
      for (int spin = 1; !found; ++spin) {
        cpu_relax();
        found = work_waiting() || stopping_.load();
        if (spin % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
      }
      if (found) continue;
      spinning = false;
      spinning_readers_.fetch_sub(1);
    }
    // Taken before the last look, so a test handed in after it changes the value waited on.
    const std::uint32_t seq = publish_seq_.load();
    sleeping_readers_.fetch_add(1);
    wake_pending_.store(false);
    if (!work_waiting() && !stopping_.load()) publish_seq_.wait(seq);
    sleeping_readers_.fetch_sub(1);
    wake_pending_.store(false);
  }
  if (spinning) spinning_readers_.fetch_sub(1);
}

// What open_and_match_content does, keeping the open file for the metadata read after a match,
// and ending at once (the answer no longer wanted) when the pool is abandoned.
void ContentPool::run(ContentTest& test, int folder_fd) {
  test.info_error.reset();
  test.outcome = ContentMatch::NotMatched;
  try {
    if (!cancel_.load(std::memory_order_relaxed)) {
      OpenedFile opened = open_regular_file_at(folder_fd, test.name.c_str(), test.known_regular);
      if (opened.status == OpenStatus::Failed) {
        test.outcome = ContentMatch::Error;
      } else if (opened.status == OpenStatus::Opened) {
        const ReadableFile& file = opened.file;
        const ContentPieceReader read = [this, &file](std::uint64_t offset, char* buffer, std::size_t size) {
          if (abandoned_.load(std::memory_order_relaxed)) return ReadOutcome{};
          return read_retrying_at(file, offset, buffer, size);
        };
        // A large file is read in parts on the CPUs that no reader takes meanwhile.
        std::size_t pieces = 1;
        if (opened.size >= 2 * CONTENT_PIECE_MIN_BYTES) {
          const std::size_t cpus = usable_cpu_count();
          const std::size_t without_reader = cpus > threads_.size() + 1 ? cpus - threads_.size() - 1 : 0;
          pieces = std::min(1 + sleeping_readers_.load() + spinning_readers_.load() + without_reader, cpus);
        }
        const Result<bool> matched = match_content_in_pieces(query_, read, opened.size, pieces, cancel_);
        test.outcome = !matched ? ContentMatch::Error : *matched ? ContentMatch::Matched : ContentMatch::NotMatched;
        if (test.outcome == ContentMatch::Matched && test.wants_info) {
          test.info_error = read_open_file_info(file.fd(), test.info);
        }
      }
    }
  } catch (...) {
    test.outcome = ContentMatch::Error;  // out of memory for this file's buffers
  }
  test.cancel_seen = cancel_.load(std::memory_order_relaxed);
}

}  // namespace quarvex
