// Thread names as the system keeps them: cut to its 15-byte limit without splitting a character.
#include "platform/threads.h"

#include <pthread.h>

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

}  // namespace
}  // namespace quarvex
