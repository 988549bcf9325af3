// A cheap reading of the steady clock for checks made once per item (is it time to send yet?),
// good to a few milliseconds; precise times (a search's elapsed time) read the steady clock itself.
#pragma once
#include <chrono>

namespace quarvex {

// The steady clock's time as of the last timer tick (a few milliseconds at most behind it), read
// without asking the hardware. Never goes backwards.
std::chrono::steady_clock::time_point coarse_steady_now();

}  // namespace quarvex
