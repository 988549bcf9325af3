#include "engine/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quarvex {
namespace {

using namespace std::chrono_literals;

TEST(Channel, HandsValuesOverWholeAndInOrder) {
  auto [tx, rx] = make_channel<std::unique_ptr<std::string>>(0);  // unbounded: never blocks
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(std::make_unique<std::string>(std::to_string(i))));
  for (int i = 0; i < 100; ++i) {
    auto value = rx.recv();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(**value, std::to_string(i));
  }
  std::unique_ptr<std::string> out;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Empty);
  EXPECT_EQ(rx.recv_timeout(out, 1ms), RecvStatus::Empty);
}

TEST(Channel, ReceiverDrainsWhatIsLeftAfterTheSenderGoes) {
  auto [tx, rx] = make_channel<int>(4);
  tx.send(1);
  tx.send(2);
  tx.close();
  int out = 0;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Value);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(rx.recv_timeout(out, 1s), RecvStatus::Value);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Disconnected);
  EXPECT_EQ(rx.recv_timeout(out, 1s), RecvStatus::Disconnected);
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, BoundedSendWaitsForRoom) {
  auto [tx, rx] = make_channel<int>(2);
  std::atomic<int> sent{0};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(tx.send(i));
      ++sent;
    }
  });
  while (sent.load() < 2) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 2);  // the third value waits while two are queued
  auto first = rx.recv();
  ASSERT_TRUE(first);
  producer.join();
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(*first, 0);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_FALSE(rx.recv().has_value());  // the producer's sender went with its thread
}

TEST(Channel, TrySendKeepsTheValueWhenFullAndFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>(1);
  auto first = std::make_unique<int>(1);
  auto second = std::make_unique<int>(2);
  EXPECT_EQ(tx.try_send(first), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(second), SendStatus::Full);
  ASSERT_TRUE(second) << "a value the channel had no room for stays with the caller";
  EXPECT_EQ(**rx.recv(), 1);
  EXPECT_EQ(tx.try_send(second), SendStatus::Sent);
  EXPECT_EQ(**rx.recv(), 2);
  rx.close();
  auto third = std::make_unique<int>(3);
  EXPECT_EQ(tx.try_send(third), SendStatus::Disconnected);
}

TEST(Channel, DroppingTheReceiverReleasesABlockedSender) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(0));
  std::atomic<bool> started{false};
  bool second_send = true;
  std::thread producer([&] {
    started = true;
    second_send = tx.send(1);  // blocks: the channel is full
  });
  while (!started.load()) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  rx.close();
  producer.join();  // would hang if the blocked sender were not woken
  EXPECT_FALSE(second_send);
  EXPECT_FALSE(tx.send(2));
}

TEST(Channel, ManyValuesAcrossThreadsNothingLostOrRepeated) {
  constexpr int COUNT = 200000;
  auto [tx, rx] = make_channel<int>(16);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < COUNT; ++i) tx.send(i);
  });
  int expected = 0;
  while (true) {
    int value = -1;
    RecvStatus status = rx.recv_timeout(value, 100ms);
    if (status == RecvStatus::Disconnected) break;
    if (status == RecvStatus::Empty) continue;
    ASSERT_EQ(value, expected);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, COUNT);
}

// A receiver that gathers values still gets each one once and in order: at once when some wait,
// when the time is up with fewer, when the sender goes, and when the channel fills before the
// count it asked for (a sender blocked on a full channel would otherwise wait for it for good).
TEST(Channel, GatheringReceiverLosesAndHoldsNothing) {
  {
    auto [tx, rx] = make_channel<int>(16);
    tx.send(1);
    int out = 0;
    EXPECT_EQ(rx.recv_gathered(out, 1h, 8), RecvStatus::Value);  // one waits: taken at once
    EXPECT_EQ(out, 1);
    EXPECT_EQ(rx.recv_gathered(out, 1ms, 8), RecvStatus::Empty);
    tx.send(2);
    tx.close();
    EXPECT_EQ(rx.recv_gathered(out, 1h, 8), RecvStatus::Value);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(rx.recv_gathered(out, 1h, 8), RecvStatus::Disconnected);
  }
  for (const std::size_t capacity : {std::size_t{2}, std::size_t{0}}) {
    auto [tx, rx] = make_channel<int>(capacity);
    std::thread sender([tx = std::move(tx)]() mutable {
      for (int i = 0; i < 100; ++i) tx.send(i);
    });
    // Asks for more than a bounded channel holds; the guard is only there to end a hang.
    std::vector<int> got;
    int out = 0;
    while (rx.recv_gathered(out, 1h, 8) == RecvStatus::Value) got.push_back(out);
    sender.join();
    ASSERT_EQ(got.size(), 100u) << "capacity " << capacity;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  }
}

TEST(Channel, MovedEndsKeepTheConnection) {
  auto [tx, rx] = make_channel<int>(0);
  Sender<int> moved_tx = std::move(tx);
  Receiver<int> moved_rx = std::move(rx);
  EXPECT_FALSE(tx.send(1));  // NOLINT: a moved-from sender is disconnected
  EXPECT_TRUE(moved_tx.send(2));
  EXPECT_EQ(moved_rx.recv(), 2);
  Sender<int> other;
  other = std::move(moved_tx);  // the assignment keeps the channel open
  EXPECT_TRUE(other.send(3));
  EXPECT_EQ(moved_rx.recv(), 3);
  other = Sender<int>();  // dropping the last sender disconnects
  EXPECT_FALSE(moved_rx.recv().has_value());
}

}  // namespace
}  // namespace quarvex
