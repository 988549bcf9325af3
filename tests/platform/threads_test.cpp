// Thread names as the system keeps them: cut to its 15-byte limit without splitting a character.
// The timed word wait the content readers' hand-over sleeps on. Work split over named threads and
// one value made on a named thread, under an affinity mask of one CPU too.
#include "platform/threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quarvex {
namespace {

TEST(ThreadNames, CutToFifteenBytesOnACharacterBoundary) {
  // 18 bytes, of which the first 15 are kept; "quarvex-export" at 14 bytes stays whole, and
  // "quarvex-hex-find" at 16 loses one byte.
  EXPECT_EQ(os_thread_name("quarvex-cli-worker"), "quarvex-cli-wor");
  EXPECT_EQ(os_thread_name("quarvex-export"), "quarvex-export");
  EXPECT_EQ(os_thread_name("quarvex-hex-find"), "quarvex-hex-fin");
  // "é" would straddle the limit: it is dropped whole.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xc3\xa9z"), "abcdefghijklmn");
  // Linux refuses thread names over 15 bytes, so the setter must cut the name first; reading it
  // back shows the cut name took effect.
  set_current_thread_name("quarvex-cli-worker");  // longer than the limit: must not fail
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  EXPECT_STREQ(name, "quarvex-cli-wor");
}

TEST(WordWait, ReturnsAtOnceForAChangedWordAndAfterTheLimitForAnUnchangedOne) {
  std::atomic<std::uint32_t> word{1};
  // The word holds 1, not 0, so the call returns without sleeping; otherwise this line would block
  // for an hour.
  wait_while_word_is(word, 0, std::chrono::hours(1));  // already changed: no sleep at all
  wait_while_word_is(word, 1, std::chrono::milliseconds(5));
  // A zero limit must return at once and not be taken as "no limit".
  wait_while_word_is(word, 1, std::chrono::nanoseconds(0));
  EXPECT_EQ(word.load(), 1u);
}

TEST(WordWait, AWakeEndsTheSleepLongBeforeTheLimit) {
  // The waiter's limit is an hour: only the wake lets this test end.
  std::atomic<std::uint32_t> word{0};
  // Tells the main thread that the waiter has started, before it sleeps 20 ms so that the waiter
  // has most likely entered its wait.
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    waiting.store(true);
    while (word.load() == 0) wait_while_word_is(word, 0, std::chrono::hours(1));
  });
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The word is stored before the wake: a waiter woken first would still read 0, loop and sleep
  // again for an hour.
  word.store(1);
  wake_word_waiters(word);
  waiter.join();
  EXPECT_EQ(word.load(), 1u);
}

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(SplitWork, ThreadCountKeepsToTheCpusTheCapAndTheItemsPerThread) {
  const std::size_t cpus = usable_cpu_count();
  ASSERT_GE(cpus, 1u);
  struct Case {
    const char* why;
    std::size_t items, min_items, max_threads, expected;
  };
  // Going by these cases, the count is the number of whole shares (items / min_items), capped by
  // max_threads and the CPUs and never below 1: 99/100 gives 0, raised to 1; 1'000'000/100 is
  // 10000, capped to 4.
  const Case cases[] = {
      {"no items", 0, 100, 4, 1},
      {"fewer items than one thread's share", 99, 100, 4, 1},
      {"two shares", 200, 100, 4, std::min<std::size_t>(2, cpus)},
      {"many shares, capped", 1'000'000, 100, 4, std::min<std::size_t>(4, cpus)},
      {"a cap of zero still runs", 1'000'000, 100, 0, 1},
      {"no least share", 3, 0, 64, std::min<std::size_t>(3, cpus)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_thread_count(c.items, c.min_items, c.max_threads), c.expected) << c.why;
  }
}

TEST(SplitWork, EveryStepRunsOnceTheFirstHereTheOthersOnNamedThreads) {
  // Zero steps, only the caller's step, and several steps that need extra threads.
  for (const std::size_t count : {0u, 1u, 2u, 5u}) {
    std::mutex mutex;
    std::vector<int> runs(count, 0);
    std::vector<std::string> names(count);
    std::vector<std::thread::id> ids(count);
    run_split("quarvex-test-split", count, [&](std::size_t i) {
      // Steps run on several threads at once, so the shared vectors are written under the lock.
      std::lock_guard lock(mutex);
      ++runs[i];
      names[i] = current_thread_name();
      ids[i] = std::this_thread::get_id();
    });
    EXPECT_EQ(runs, std::vector<int>(count, 1)) << count << " steps";
    if (count == 0) continue;
    EXPECT_EQ(ids[0], std::this_thread::get_id()) << "the first step runs on the caller";
    for (std::size_t i = 1; i < count; ++i) {
      // "quarvex-test-split" is 18 bytes, cut to its first 15.
      EXPECT_EQ(names[i], "quarvex-test-sp") << "step " << i;
      EXPECT_NE(ids[i], std::this_thread::get_id()) << "step " << i;
    }
  }
}

TEST(SplitWork, OneAllowedCpuMeansOneThread) {
  // taskset's way: the affinity mask, here of a thread of the test's own (its mask alone changes).
  std::thread pinned([] {
    // The mask is changed on a thread of its own, since sched_setaffinity with 0 affects only the
    // calling thread and the test's main thread keeps its CPUs.
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // The count follows the calling thread's affinity mask, not the machine's CPU total.
    EXPECT_EQ(usable_cpu_count(), 1u);
    EXPECT_EQ(split_thread_count(1'000'000, 1, 8), 1u);
  });
  pinned.join();
}

TEST(ThreadResult, IsMadeOnANamedThreadAndTakenOnceReady) {
  std::promise<void> go;
  // The shared future is copied into the maker, which blocks on it, so the value cannot be ready
  // before set_value below.
  std::shared_future<void> gate = go.get_future().share();
  ThreadResult<std::string> result("quarvex-test-value", [gate] {
    gate.wait();
    return current_thread_name();
  });
  EXPECT_TRUE(result.valid());
  EXPECT_FALSE(result.ready()) << "the value waits for the gate";
  go.set_value();
  while (!result.ready()) std::this_thread::yield();
  // The maker's thread was named "quarvex-test-value", 18 bytes, which the system keeps as 15.
  EXPECT_EQ(result.get(), "quarvex-test-va");
  // Taking the value empties the holder: it is then neither valid nor ready.
  EXPECT_FALSE(result.valid());
  EXPECT_FALSE(result.ready());
}

TEST(ThreadResult, HandsOnWhatTheMakerThrewAndJoinsAValueNeverTaken) {
  ThreadResult<int> failing("quarvex-test-value", []() -> int { throw std::runtime_error("no value"); });
  // What the maker threw is thrown again by get.
  EXPECT_THROW(failing.get(), std::runtime_error);
  std::atomic<bool> made{false};
  {
    ThreadResult<int> dropped("quarvex-test-value", [&made] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      made = true;
      return 1;
    });
  }
  // The holder was dropped without get; the flag is set only after the 20 ms sleep, so it is true
  // here only if the destructor waited for the thread.
  EXPECT_TRUE(made.load()) << "the holder waits for its thread when it goes";
  ThreadResult<int> replaced("quarvex-test-value", [] { return 1; });
  replaced = ThreadResult<int>("quarvex-test-value", [] { return 2; });
  EXPECT_EQ(replaced.get(), 2);
  // A default-made holder has no thread and no value.
  EXPECT_FALSE(ThreadResult<int>().valid());
}

// The table's size as the system reports it, and the descriptors open.
std::size_t descriptor_table_size() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the 7 characters of "FDSize:"; stoul passes over the spaces after them. Without the
    // line the result is 0, which fails the check below.
    if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  return 0;
}
std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

TEST(DescriptorTable, IsGrownAtOnceAndNothingOpenIsTouched) {
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // An unlimited soft limit is checked as 1024.
  const std::size_t soft = limit.rlim_cur == RLIM_INFINITY ? 1024 : limit.rlim_cur;
  const int kept = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  const std::size_t before = open_descriptors();
  reserve_descriptor_table();
  // At least the soft limit, up to 1024: a soft limit of 256 needs a table of 256 or more, and one
  // of 4096 needs 1024 or more.
  EXPECT_GE(descriptor_table_size(), std::min<std::size_t>(soft, 1024));
  EXPECT_EQ(open_descriptors(), before);
  // F_GETFD answering FD_CLOEXEC shows that the descriptor opened before the growth is still open
  // and keeps its flags.
  EXPECT_EQ(fcntl(kept, F_GETFD), FD_CLOEXEC);  // still open, still the same
  close(kept);
}

}  // namespace
}  // namespace quarvex
