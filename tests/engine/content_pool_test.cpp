#include "engine/content_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/compile_query.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

using test_support::compile;
using test_support::TempFolder;

std::shared_ptr<const SharedFolder> open_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return std::make_shared<const SharedFolder>(fd);
}

// Polls without ever waiting in the pool (a wait wakes every sleeping reader, which would hide
// a test that no reader was woken for); gives up after a generous while.
ContentTest* poll_oldest(ContentPool& pool) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (ContentTest* test = pool.oldest(false)) return test;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return nullptr;
}

void hand_in(ContentPool& pool, const std::shared_ptr<const SharedFolder>& folder, const std::string& name) {
  ContentTest& test = pool.next_slot();
  test.folder = folder;
  test.name = name;
  test.known_regular = true;
  pool.submit();
}

TEST(ContentPool, ATestHandedInWhileEveryReaderSleepsIsTaken) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  temp.file("hit.txt", "one XyloPhantom line\n");
  temp.file("miss.txt", "nothing here\n");
  const auto folder = open_folder(temp.path());
  const ContentQuery query = compile("XyloPhantom");
  const std::atomic<bool> cancel{false};
  ContentPool pool(query, cancel, 4, 16);
  for (int round = 0; round < 20; ++round) {
    // Long past the idle readers' spin: all of them are asleep when the test comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const bool hit = round % 2 == 0;
    hand_in(pool, folder, hit ? "hit.txt" : "miss.txt");
    ContentTest* test = poll_oldest(pool);
    ASSERT_NE(test, nullptr) << "round " << round << ": no reader took the test";
    EXPECT_EQ(test->outcome, hit ? ContentMatch::Matched : ContentMatch::NotMatched) << "round " << round;
    pool.take_oldest();
  }
  // A burst after a sleep: the reader woken wakes the others; every answer comes back in order.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  for (std::size_t i = 0; i < pool.capacity(); ++i) hand_in(pool, folder, i % 3 == 0 ? "hit.txt" : "miss.txt");
  for (std::size_t i = 0; i < pool.capacity(); ++i) {
    ContentTest* test = poll_oldest(pool);
    ASSERT_NE(test, nullptr) << "test " << i;
    EXPECT_EQ(test->outcome, i % 3 == 0 ? ContentMatch::Matched : ContentMatch::NotMatched) << "test " << i;
    pool.take_oldest();
  }
}

// Tests of several folders handed in at once, in runs of one folder of every length: each is read
// in its own folder (the folders' files share their names, not their contents), answers in order.
TEST(ContentPool, RunsOfTestsOfOneFolderAreEachReadInTheirFolder) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  std::vector<std::shared_ptr<const SharedFolder>> folders;
  for (int f = 0; f < 3; ++f) {
    const std::string name = "folder" + std::to_string(f);
    temp.folder(name);
    temp.file(name + "/a.txt", f == 1 ? "XyloPhantom\n" : "none\n");
    temp.file(name + "/b.txt", f == 2 ? "XyloPhantom\n" : "none\n");
    folders.push_back(open_folder(temp.path() + "/" + name));
  }
  const ContentQuery query = compile("XyloPhantom");
  const std::atomic<bool> cancel{false};
  ContentPool pool(query, cancel, 4, 256);
  struct Handed {
    int folder;
    bool a;
  };
  std::vector<Handed> handed;
  for (std::size_t run = 1; handed.size() + run <= pool.capacity(); ++run) {
    for (std::size_t i = 0; i < run; ++i) handed.push_back(Handed{static_cast<int>(run % 3), (run + i) % 2 == 0});
  }
  for (const Handed& h : handed) hand_in(pool, folders[h.folder], h.a ? "a.txt" : "b.txt");
  for (std::size_t i = 0; i < handed.size(); ++i) {
    ContentTest* test = pool.oldest(true);
    ASSERT_NE(test, nullptr) << "test " << i;
    const bool hit = handed[i].a ? handed[i].folder == 1 : handed[i].folder == 2;
    EXPECT_EQ(test->outcome, hit ? ContentMatch::Matched : ContentMatch::NotMatched) << "test " << i;
    pool.take_oldest();
  }
}

TEST(ContentPool, ALargeFileIsReadInPartsByTheIdleReadersWithTheSameAnswers) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  const std::size_t size = 2 * CONTENT_PIECE_MIN_BYTES + 4096;
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += "plain words on a line\n";
  const std::size_t edge = (text.size() / 2) - 5;  // across the edge of two parts
  std::string across = text;
  across.replace(edge, 11, "XyloPhantom");
  std::string at_end = text;
  at_end.replace(at_end.size() - 12, 11, "XyloPhantom");
  temp.file("across.txt", across);
  temp.file("end.txt", at_end);
  temp.file("none.txt", text);
  const auto folder = open_folder(temp.path());
  const std::atomic<bool> cancel{false};
  for (const ContentMode mode : {ContentMode::Text, ContentMode::Regex, ContentMode::Hex}) {
    const ContentQuery query = compile(mode == ContentMode::Hex ? "58 79 6C 6F 50 68" : "XyloPhantom", mode, true);
    ContentPool pool(query, cancel, 4, 4);
    // One at a time, so that the other readers are idle and take parts.
    for (const char* name : {"across.txt", "end.txt", "none.txt"}) {
      hand_in(pool, folder, name);
      ContentTest* test = pool.oldest(true);
      ASSERT_NE(test, nullptr);
      const ContentMatch expected = std::string(name) == "none.txt" ? ContentMatch::NotMatched : ContentMatch::Matched;
      EXPECT_EQ(test->outcome, expected) << name << " in mode " << static_cast<int>(mode);
      pool.take_oldest();
    }
  }
}

}  // namespace
}  // namespace quarvex
