// ImGui 1.86's GLFW backend reads the pointer's position once per frame, when the frame begins,
// and a button as down or up once per frame. On a loaded machine a click (press and release) and
// the pointer's move onward can all come between two frames: the click then lands where the
// pointer is at the frame's start, or nowhere, and is lost. One window's button events pass
// through a ButtonEventQueue with the position each happened at; each frame takes the events up
// to the first that would change a button a second time, so that every press and every release
// is seen by a frame of its own, where it happened.
#pragma once
#include <array>
#include <cstddef>
#include <deque>
#include <optional>

namespace quarvex {

struct PointerAt {
  double x = 0;
  double y = 0;

  bool operator==(const PointerAt&) const = default;
};

class ButtonEventQueue {
 public:
  static constexpr std::size_t BUTTONS = 5;  // the toolkit's mouse buttons

  // The pointer moved to (x, y) in the window.
  void moved(double x, double y) { pointer_ = PointerAt{x, y}; }
  // A button went down or up; `fallback` is where the pointer is now, used while no move was seen.
  void button(int button, bool down, PointerAt fallback);

  // What a frame sees: each button's state and, when it took events, where the last one happened.
  struct Frame {
    std::array<bool, BUTTONS> down{};
    std::optional<PointerAt> at;
  };
  // At the start of a frame, after the backend read the pointer: this frame's buttons.
  Frame start_frame();
  // Events are still waiting: another frame must come.
  bool waiting() const { return !events_.empty(); }

 private:
  struct Event {
    int button;
    bool down;
    PointerAt at;
  };
  std::optional<PointerAt> pointer_;
  std::deque<Event> events_;
  std::array<bool, BUTTONS> down_{};
};

}  // namespace quarvex
