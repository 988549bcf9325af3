// Where a child window opens beside the main window.
#include <gtest/gtest.h>

#include "gui/frame/frame.h"

namespace quarvex {
namespace {

TEST(ChildPlacement, CentresOnTheMainWindowCountingTheTitleBar) {
  // Main window at (100, 100), outer size 1120 x 792; the Settings window is 440 x 365.
  const auto corner = centred_child_position(FrameRect{100, 100, 1120, 792}, 440, 365);
  EXPECT_FLOAT_EQ(corner[0], 440.0f);
  EXPECT_FLOAT_EQ(corner[1], 297.5f);
}

TEST(ChildPlacement, StaysOnTheScreenBesideASmallerMainWindow) {
  // A 1000 x 640 preview centred on a 900 x 732 main window in the screen's top-left corner would
  // start 50 points left of the screen; it opens at the screen's edge instead.
  const FrameRect screen{0, 0, 1400, 900};
  const auto corner = centred_child_position(FrameRect{0, 0, 900, 732}, 1000, 640, screen);
  EXPECT_FLOAT_EQ(corner[0], 0.0f);
  EXPECT_FLOAT_EQ(corner[1], 30.0f);
  // Near the far corner the window moves back in; larger than the screen, its title bar shows.
  const auto far = centred_child_position(FrameRect{900, 600, 900, 732}, 1000, 640, screen);
  EXPECT_FLOAT_EQ(far[0], 400.0f);
  EXPECT_FLOAT_EQ(far[1], 900.0f - 640.0f - 32.0f);
  const auto huge = centred_child_position(FrameRect{0, 0, 900, 732}, 2000, 1200, screen);
  EXPECT_FLOAT_EQ(huge[0], 0.0f);
  EXPECT_FLOAT_EQ(huge[1], 0.0f);
}

}  // namespace
}  // namespace quarvex
