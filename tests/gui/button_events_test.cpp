// The queue of button events: clicks and the pointer's moves that all come between two frames are
// seen as presses and releases in frames of their own, each where it happened; a toolkit button so
// clicked is pressed.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "gui/frame/button_events.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

constexpr int LEFT = 0;
constexpr int RIGHT = 1;

TEST(ButtonEventQueue, EachChangeOfAButtonGetsAFrameOfItsOwnAtItsOwnPlace) {
  ButtonEventQueue queue;
  queue.moved(10, 20);
  queue.button(LEFT, true, {99, 99});
  queue.moved(11, 21);
  queue.button(LEFT, false, {99, 99});
  queue.moved(300, 400);  // on to the next thing before any frame
  queue.button(RIGHT, true, {99, 99});

  ButtonEventQueue::Frame f = queue.start_frame();
  EXPECT_TRUE(f.down[LEFT]);
  EXPECT_FALSE(f.down[RIGHT]);
  EXPECT_EQ(f.at, (PointerAt{10, 20})) << "the press where it happened";
  EXPECT_TRUE(queue.waiting());

  f = queue.start_frame();
  EXPECT_FALSE(f.down[LEFT]);
  EXPECT_TRUE(f.down[RIGHT]) << "another button's press shares the release's frame";
  EXPECT_EQ(f.at, (PointerAt{300, 400}));
  EXPECT_FALSE(queue.waiting());

  f = queue.start_frame();
  EXPECT_TRUE(f.down[RIGHT]) << "held until its release comes";
  EXPECT_FALSE(f.at) << "no event: the pointer is where the backend read it";
}

TEST(ButtonEventQueue, WithoutAMoveSeenThePointerAtTheEventIsUsedAndOtherButtonsAreLeftOut) {
  ButtonEventQueue queue;
  queue.button(LEFT, true, {5, 6});
  queue.button(7, true, {0, 0});  // beyond the toolkit's buttons
  queue.button(LEFT, true, {5, 6});  // down again without a release seen: no change
  ButtonEventQueue::Frame f = queue.start_frame();
  EXPECT_TRUE(f.down[LEFT]);
  EXPECT_EQ(f.at, (PointerAt{5, 6}));
  EXPECT_FALSE(queue.waiting());
}

// In a headless toolkit context: a field clicked, then (before the frame after) a button clicked.
// Read the backend's way (each button down if pressed since the last frame or down now, the pointer
// where it is at the frame's start), the button stays down from the first click into the second,
// which is no click at all. Through the queue each press and release has its frame, and the
// button is pressed; also when the pointer moved on before the frame.
TEST(ButtonEventQueue, TwoClicksBetweenTwoFramesAreBothTaken) {
  test_support::HeadlessImGui imgui;
  int presses = 0;
  std::string filter = "zeta";
  const std::function<void()> body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    if (ImGui::Button("Clear filter", ImVec2(100, 30))) ++presses;
    ImGui::SetCursorScreenPos(ImVec2(100, 200));
    ImGui::InputText("##filter", &filter);
    ImGui::End();
  };
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 field(150, 210), button(150, 115), away(350, 250);

  // The backend's way: both clicks come before the first frame, the pointer then rests on the button.
  io.MousePos = field;
  imgui.frame(body);
  io.MouseDown[LEFT] = true;  // the field's press, latched
  imgui.frame(body);
  io.MousePos = button;       // the button's press, latched again: still down
  imgui.frame(body);
  io.MouseDown[LEFT] = false;
  imgui.frame(body);
  EXPECT_EQ(presses, 0) << "the fault this queue is for no longer shows";

  for (const bool moved_on : {false, true}) {
    SCOPED_TRACE(moved_on ? "the pointer moved on" : "the pointer rests on the button");
    presses = 0;
    ButtonEventQueue queue;
    queue.moved(field.x, field.y);
    queue.button(LEFT, true, {0, 0});
    queue.button(LEFT, false, {0, 0});
    queue.moved(button.x, button.y);
    queue.button(LEFT, true, {0, 0});
    queue.button(LEFT, false, {0, 0});
    const ImVec2 now = moved_on ? away : button;
    if (moved_on) queue.moved(away.x, away.y);
    for (int i = 0; i < 6; ++i) {
      const ButtonEventQueue::Frame f = queue.start_frame();
      io.MousePos = f.at ? ImVec2(static_cast<float>(f.at->x), static_cast<float>(f.at->y)) : now;
      io.MouseDown[LEFT] = f.down[LEFT];
      imgui.frame(body);
    }
    EXPECT_EQ(presses, 1);
  }
}

}  // namespace
}  // namespace quarvex
