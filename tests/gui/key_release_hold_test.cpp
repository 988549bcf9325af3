// The hold on key releases: a key pressed and released between two frames is seen down in one
// frame and up in the next; other events pass straight through.
#include <vector>

#include <gtest/gtest.h>

#include "gui/frame/key_release_hold.h"

namespace quarvex {
namespace {

constexpr int F3 = 292;
constexpr int CTRL = 341;

TEST(KeyReleaseHold, AReleaseInThePressFrameIsReplayedBeforeTheFrameAfter) {
  KeyReleaseHold hold;
  hold.start_frame();
  EXPECT_TRUE(hold.pass(F3, 61, KeyAction::Press, 0));
  EXPECT_FALSE(hold.pass(F3, 61, KeyAction::Release, 4));
  EXPECT_TRUE(hold.waiting());

  EXPECT_TRUE(hold.start_frame().empty()) << "the frame that sees the key down";
  EXPECT_TRUE(hold.waiting()) << "one more frame must come";
  EXPECT_EQ(hold.start_frame(), (std::vector<HeldKeyRelease>{{F3, 61, 4}}));
  EXPECT_FALSE(hold.waiting());
  EXPECT_TRUE(hold.start_frame().empty());
}

TEST(KeyReleaseHold, ReleasesOfKeysPressedInEarlierFramesAndRepeatsPassAtOnce) {
  KeyReleaseHold hold;
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Press, 0));
  hold.start_frame();
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Repeat, 0));
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Release, 0));
  EXPECT_TRUE(hold.pass(CTRL, 0, KeyAction::Release, 0)) << "a release with no press seen";
  EXPECT_FALSE(hold.waiting());
}

TEST(KeyReleaseHold, ModifierAndKeyTappedTogetherAreDownInTheSameFrame) {
  KeyReleaseHold hold;
  EXPECT_TRUE(hold.pass(CTRL, 0, KeyAction::Press, 0));
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Press, 2));
  EXPECT_FALSE(hold.pass(F3, 0, KeyAction::Release, 2));
  EXPECT_FALSE(hold.pass(CTRL, 0, KeyAction::Release, 2));
  EXPECT_TRUE(hold.start_frame().empty());
  EXPECT_EQ(hold.start_frame(), (std::vector<HeldKeyRelease>{{F3, 0, 2}, {CTRL, 0, 2}}));
}

// Ctrl went down in one frame, then A was tapped and Ctrl let go before the next: Ctrl must stay
// down until the frame that sees A down has come, or that frame sees a plain A.
TEST(KeyReleaseHold, AModifierPressedInAnEarlierFrameComesUpOnlyAfterTheKeyTappedWithIt) {
  KeyReleaseHold hold;
  EXPECT_TRUE(hold.pass(CTRL, 0, KeyAction::Press, 0));
  EXPECT_TRUE(hold.start_frame().empty());  // the frame that sees Ctrl down
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Press, 2));
  EXPECT_FALSE(hold.pass(F3, 0, KeyAction::Release, 2));
  EXPECT_FALSE(hold.pass(CTRL, 0, KeyAction::Release, 2)) << "Ctrl came up before F3 was seen down";
  EXPECT_TRUE(hold.start_frame().empty()) << "the frame that sees Ctrl+F3";
  EXPECT_EQ(hold.start_frame(), (std::vector<HeldKeyRelease>{{F3, 0, 2}, {CTRL, 0, 2}}));
  EXPECT_FALSE(hold.waiting());
  EXPECT_TRUE(hold.pass(CTRL, 0, KeyAction::Release, 0)) << "with nothing held, a release passes";
}

// `xdotool key ctrl+a` lets go of Ctrl before A. Under load a frame can come between the Ctrl
// press and the rest: Ctrl let go before A is seen down would make the next frame see a plain A.
TEST(KeyReleaseHold, AModifierLetGoBeforeTheKeyTappedWithItStaysDownUntilThatKeyIsSeen) {
  KeyReleaseHold hold;
  EXPECT_TRUE(hold.pass(CTRL, 0, KeyAction::Press, 0));
  EXPECT_TRUE(hold.start_frame().empty());  // the frame that sees Ctrl down
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Press, 2));
  EXPECT_FALSE(hold.pass(CTRL, 0, KeyAction::Release, 2)) << "Ctrl came up before F3 was seen down";
  EXPECT_FALSE(hold.pass(F3, 0, KeyAction::Release, 0));
  EXPECT_TRUE(hold.start_frame().empty()) << "the frame that sees Ctrl+F3";
  EXPECT_EQ(hold.start_frame(), (std::vector<HeldKeyRelease>{{CTRL, 0, 2}, {F3, 0, 0}})) << "in their order";
  EXPECT_FALSE(hold.waiting());
}

// Let go before the key went down, the modifier is up when that key is seen: a plain key, as sent.
TEST(KeyReleaseHold, AModifierLetGoBeforeTheNextPressComesUpAtOnce) {
  KeyReleaseHold hold;
  EXPECT_TRUE(hold.pass(CTRL, 0, KeyAction::Press, 0));
  hold.start_frame();
  EXPECT_TRUE(hold.pass(CTRL, 0, KeyAction::Release, 2));
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Press, 0));
  EXPECT_FALSE(hold.pass(F3, 0, KeyAction::Release, 0));
  EXPECT_TRUE(hold.start_frame().empty());
  EXPECT_EQ(hold.start_frame(), (std::vector<HeldKeyRelease>{{F3, 0, 0}}));
}

TEST(KeyReleaseHold, APressAgainBeforeTheReplayKeepsTheKeyDown) {
  KeyReleaseHold hold;
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Press, 0));
  EXPECT_FALSE(hold.pass(F3, 0, KeyAction::Release, 0));
  hold.start_frame();
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Press, 0));  // held down again
  EXPECT_TRUE(hold.start_frame().empty()) << "the held release would lift a key that is down";
  EXPECT_TRUE(hold.pass(F3, 0, KeyAction::Release, 0)) << "pressed in an earlier frame";
}

}  // namespace
}  // namespace quarvex
