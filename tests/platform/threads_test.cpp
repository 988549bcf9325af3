// Thread names as the system keeps them: cut to its 15-byte limit without splitting a character.
// The timed word wait the content readers' hand-over sleeps on.
#include "platform/threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quarvex {
namespace {

TEST(ThreadNames, CutToFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(os_thread_name("quarvex-cli-worker"), "quarvex-cli-wor");
  EXPECT_EQ(os_thread_name("quarvex-export"), "quarvex-export");
  EXPECT_EQ(os_thread_name("quarvex-hex-find"), "quarvex-hex-fin");
  // "é" would straddle the limit: it is dropped whole.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xc3\xa9z"), "abcdefghijklmn");
  set_current_thread_name("quarvex-cli-worker");  // longer than the limit: must not fail
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  EXPECT_STREQ(name, "quarvex-cli-wor");
}

TEST(WordWait, ReturnsAtOnceForAChangedWordAndAfterTheLimitForAnUnchangedOne) {
  std::atomic<std::uint32_t> word{1};
  wait_while_word_is(word, 0, std::chrono::hours(1));  // already changed: no sleep at all
  wait_while_word_is(word, 1, std::chrono::milliseconds(5));
  wait_while_word_is(word, 1, std::chrono::nanoseconds(0));
  EXPECT_EQ(word.load(), 1u);
}

TEST(WordWait, AWakeEndsTheSleepLongBeforeTheLimit) {
  // The waiter's limit is an hour: only the wake lets this test end.
  std::atomic<std::uint32_t> word{0};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    waiting.store(true);
    while (word.load() == 0) wait_while_word_is(word, 0, std::chrono::hours(1));
  });
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  word.store(1);
  wake_word_waiters(word);
  waiter.join();
  EXPECT_EQ(word.load(), 1u);
}

// The table's size as the system reports it, and the descriptors open.
std::size_t descriptor_table_size() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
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
  const std::size_t soft = limit.rlim_cur == RLIM_INFINITY ? 1024 : limit.rlim_cur;
  const int kept = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  const std::size_t before = open_descriptors();
  reserve_descriptor_table();
  EXPECT_GE(descriptor_table_size(), std::min<std::size_t>(soft, 1024));
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(fcntl(kept, F_GETFD), FD_CLOEXEC);  // still open, still the same
  close(kept);
}

}  // namespace
}  // namespace quarvex
