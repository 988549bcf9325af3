/*
 * Wraps Linux facilities for the program's threads. It gives futex waits and wakes on a 32-bit
 * word, thread names cut to the system limit, and CPU and descriptor counts. It also runs a job
 * split over named threads and grows the descriptor table early.
 */
#include "platform/threads.h"

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <vector>

namespace quarvex {

namespace {

// The kernel reads the word itself; a std::atomic of 32 bits is the bare word.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The kernel takes the atomic by address; the static_assert makes its storage the bare word, and
// const is cast away because the wait side holds a const reference.
std::uint32_t* futex_word(const std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

// `wait_op` is FUTEX_WAIT or FUTEX_WAIT_PRIVATE.
void futex_wait(std::uint32_t* word, int wait_op, std::uint32_t seen, std::chrono::nanoseconds limit) {
  // A zero or negative limit returns at once, with no system call.
  if (limit <= std::chrono::nanoseconds::zero()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  timespec relative{};
  relative.tv_sec = static_cast<time_t>(seconds.count());
  // The limit splits into whole seconds and a nanosecond rest: 1.5 s gives tv_sec 1 and tv_nsec
  // 500000000, a timeout relative to now.
  relative.tv_nsec = static_cast<long>((limit - seconds).count());
  // EAGAIN (the word changed), EINTR and ETIMEDOUT all mean: look again.
  ::syscall(SYS_futex, word, wait_op, seen, &relative, nullptr, 0);
}

}  // namespace

void wait_while_word_is(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::nanoseconds limit) {
  futex_wait(futex_word(word), FUTEX_WAIT_PRIVATE, seen, limit);
}

void wake_word_waiters(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void wait_while_shared_word_is(std::uint32_t& word, std::uint32_t seen, std::chrono::nanoseconds limit) {
  futex_wait(&word, FUTEX_WAIT, seen, limit);
}

void wake_shared_word_waiters(std::uint32_t& word) {
  ::syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

std::string os_thread_name(std::string_view name) {
  if (name.size() <= MAX_THREAD_NAME_BYTES) return std::string(name);
  // If byte 15, the first one dropped, is a continuation byte, the cut steps back to its lead
  // byte, and that whole character goes.
  std::size_t cut = MAX_THREAD_NAME_BYTES;
  // Step back over continuation bytes so a multi-byte character is dropped whole.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  const std::string cut = os_thread_name(name);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::size_t usable_cpu_count() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // A failed sysconf counts as one CPU; the affinity mask can only lower the count.
  std::size_t count = online > 0 ? static_cast<std::size_t>(online) : 1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int in_mask = CPU_COUNT(&allowed);
    if (in_mask > 0 && static_cast<std::size_t>(in_mask) < count) count = static_cast<std::size_t>(in_mask);
  }
  return count;
}

std::size_t split_thread_count(std::size_t items, std::size_t min_items, std::size_t max_threads) {
  // A min_items of 0 sets no floor; 100 items with min_items 30 allow 3 threads, and 0 items still
  // give 1.
  const std::size_t by_items = min_items == 0 ? items : items / min_items;
  return std::max<std::size_t>(1, std::min({usable_cpu_count(), max_threads, by_items}));
}

void run_split(std::string_view name, std::size_t count, const std::function<void(std::size_t)>& step) {
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      // i is captured by value; step is captured by reference, which holds because every helper is
      // joined before returning.
      helpers.push_back(start_named_thread(name, [i, &step] { step(i); }));
    } catch (const std::system_error&) {
      // A step whose thread cannot start runs here, before step(0).
      step(i);
    }
  }
  if (count > 0) step(0);
  for (std::thread& helper : helpers) helper.join();
}

std::size_t spare_descriptor_count() {
  constexpr std::size_t RESERVE = 16;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  return soft > RESERVE ? soft - RESERVE : 1;
}

void reserve_descriptor_table() {
  constexpr std::size_t WANTED = 1024;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // An unlimited soft limit counts as the wanted 1024; a soft limit of 256 asks for a copy at 255
  // or above.
  const std::size_t soft = limit.rlim_cur == RLIM_INFINITY ? WANTED : static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t top = std::min(soft, WANTED);
  if (top < 2) return;
  // A copy at the highest number wanted makes the table that large; F_DUPFD takes the lowest
  // free number from there, so no descriptor in use is ever replaced.
  const int anchor = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (anchor < 0) return;
  const int high = ::fcntl(anchor, F_DUPFD_CLOEXEC, static_cast<int>(top - 1));
  if (high >= 0) ::close(high);
  ::close(anchor);
}

}  // namespace quarvex
