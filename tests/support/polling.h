// Waiting in tests for something another thread or process brings about.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace quarvex::test_support {

// Polls `done` every 50 ms, at most `limit`; `between` (when given) runs before each look.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       const std::function<void()>& between = {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (between) between();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace quarvex::test_support
