#include "platform/coarse_clock.h"

#include <time.h>

namespace quarvex {

std::chrono::steady_clock::time_point coarse_steady_now() {
  // The steady clock is CLOCK_MONOTONIC; its coarse form counts from the same origin.
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return std::chrono::steady_clock::now();
  const auto since = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(since));
}

}  // namespace quarvex
