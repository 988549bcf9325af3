// Channel<T>: a one-sender, one-receiver queue (bounded or not) handing values over whole, and
// the shared cancel flag of a job. Dropping either end disconnects the other.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quarvex {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  bool sender_alive = true;
  bool receiver_alive = true;
  // Values that wake a waiting receiver: it asks for more than one where it would rather take
  // several at a time than be woken for each.
  std::size_t wake_at = 1;

  // Taken under the lock, after a value left the queue: whether a sender blocked on the full
  // queue is woken now. Only once half of it is free again: woken for every value taken, a
  // sender kept pace one value at a time, and each handover cost both sides a wake-up.
  bool sender_may_go_on() const { return capacity == 0 || queue.size() <= capacity / 2; }
};
}  // namespace detail

enum class RecvStatus { Value, Empty, Disconnected };
enum class SendStatus { Sent, Full, Disconnected };

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) { close(); state_ = std::move(other.state_); }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Blocks while the channel is full (once blocked, until half of it is free); false once the
  // receiver is gone (the value is dropped).
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] {
      return !state_->receiver_alive || state_->capacity == 0 || state_->queue.size() < state_->capacity;
    });
    if (!state_->receiver_alive) return false;
    hand_over(lock, std::move(value));
    return true;
  }

  // Non-blocking: Sent, Full (the value stays with the caller) or Disconnected (receiver gone).
  SendStatus try_send(T& value) {
    if (!state_) return SendStatus::Disconnected;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return SendStatus::Disconnected;
    if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) return SendStatus::Full;
    hand_over(lock, std::move(value));
    return SendStatus::Sent;
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->not_empty.notify_all();
    state_.reset();
  }

 private:
  // Queues the value (under `lock`, which it releases) and wakes the receiver once as many
  // values wait as it asked for.
  void hand_over(std::unique_lock<std::mutex>& lock, T&& value) {
    state_->queue.push_back(std::move(value));
    const bool wake = state_->queue.size() >= state_->wake_at;
    lock.unlock();
    if (wake) state_->not_empty.notify_one();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) { close(); state_ = std::move(other.state_); }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Non-blocking: a value, Empty, or Disconnected (sender gone and nothing left).
  RecvStatus try_recv(T& out) { return recv_until(out, std::chrono::steady_clock::time_point::min()); }

  RecvStatus recv_timeout(T& out, std::chrono::milliseconds timeout) {
    return recv_until(out, std::chrono::steady_clock::now() + timeout);
  }
  // As recv_timeout, but when nothing waits, sleeps until `gathered` values do (at most the
  // channel's capacity), the time is up or the sender is gone, and then takes one: for a
  // receiver that needs no value at once, which is then woken once per `gathered` values.
  RecvStatus recv_gathered(T& out, std::chrono::milliseconds timeout, std::size_t gathered) {
    return recv_until(out, std::chrono::steady_clock::now() + timeout, gathered);
  }

  // Blocks until a value arrives; nullopt once the sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->wake_at = 1;
    state_->not_empty.wait(lock, [&] { return !state_->queue.empty() || !state_->sender_alive; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    const bool wake_sender = state_->sender_may_go_on();
    lock.unlock();
    if (wake_sender) state_->not_full.notify_one();
    return value;
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_->not_full.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  RecvStatus recv_until(T& out, std::chrono::steady_clock::time_point deadline, std::size_t gathered = 1) {
    if (!state_) return RecvStatus::Disconnected;
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty() && state_->sender_alive && deadline != std::chrono::steady_clock::time_point::min()) {
      // Never more than the channel holds: a full channel must still wake us.
      state_->wake_at = std::max<std::size_t>(
          1, state_->capacity == 0 ? gathered : std::min(gathered, state_->capacity));
      state_->not_empty.wait_until(lock, deadline, [&] {
        return state_->queue.size() >= state_->wake_at || !state_->sender_alive;
      });
      state_->wake_at = 1;
    }
    if (!state_->queue.empty()) {
      out = std::move(state_->queue.front());
      state_->queue.pop_front();
      const bool wake_sender = state_->sender_may_go_on();
      lock.unlock();
      if (wake_sender) state_->not_full.notify_one();
      return RecvStatus::Value;
    }
    return state_->sender_alive ? RecvStatus::Empty : RecvStatus::Disconnected;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity 0 makes an unbounded channel.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quarvex
