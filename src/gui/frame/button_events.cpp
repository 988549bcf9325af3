/*
 * Stores button events with where each happened; each frame takes events until one would change a
 * button a second time, so a quick press and release land in separate frames.
 */
#include "gui/frame/button_events.h"

namespace quarvex {

void ButtonEventQueue::button(int button, bool down, PointerAt fallback) {
  if (button < 0 || static_cast<std::size_t>(button) >= BUTTONS) return;
  events_.push_back({button, down, pointer_.value_or(fallback)});
}

ButtonEventQueue::Frame ButtonEventQueue::start_frame() {
  Frame frame;
  std::array<bool, BUTTONS> changed{};
  while (!events_.empty()) {
    const Event& e = events_.front();
    const auto b = static_cast<std::size_t>(e.button);
    if (e.down == down_[b]) {  // no change (a press never seen released): nothing to show
      events_.pop_front();
      continue;
    }
    // A second change waits for the next frame: with press then release of button 0 queued, this
    // frame takes the press and stops at the release.
    if (changed[b]) break;
    changed[b] = true;
    down_[b] = e.down;
    frame.at = e.at;
    events_.pop_front();
  }
  frame.down = down_;
  return frame;
}

}  // namespace quarvex
