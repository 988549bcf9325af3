#include "gui/frame/host.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarvex {
namespace {

using std::chrono::milliseconds;

TEST(ShowGap, EightTimesTheLastShowWithinARefreshAndATenthOfASecond) {
  struct Case {
    milliseconds last_show;
    milliseconds gap;
  };
  for (const Case& c : {Case{milliseconds(0), milliseconds(16)}, Case{milliseconds(1), milliseconds(16)},
                        Case{milliseconds(5), milliseconds(40)}, Case{milliseconds(12), milliseconds(96)},
                        // One slow show (a busy display server) does not leave a second unshown.
                        Case{milliseconds(130), milliseconds(100)}}) {
    EXPECT_EQ(show_gap(c.last_show), c.gap) << c.last_show.count() << " ms";
  }
}

}  // namespace
}  // namespace quarvex
