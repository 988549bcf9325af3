// Thread names as the system keeps them: cut to its 15-byte limit without splitting a character.
// The timed word wait the content readers' hand-over sleeps on.
#include "platform/threads.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace quarvex
