#include "gui/frame/key_release_hold.h"

#include <algorithm>
#include <utility>

namespace quarvex {

namespace {

void drop_key(std::vector<HeldKeyRelease>& releases, int key) {
  std::erase_if(releases, [key](const HeldKeyRelease& r) { return r.key == key; });
}

}  // namespace

bool KeyReleaseHold::pass(int key, int scancode, KeyAction action, int mods) {
  switch (action) {
    case KeyAction::Press:
      // Down again: a release still waiting would lift a key that is held.
      drop_key(held_, key);
      drop_key(due_, key);
      if (std::find(pressed_.begin(), pressed_.end(), key) == pressed_.end()) pressed_.push_back(key);
      return true;
    case KeyAction::Release:
      // While a key pressed since the frame began is not yet seen down, every release waits,
      // in order: a modifier let go before or after the key it chords with must not come up
      // before that key is seen down (Ctrl+A would be a plain A). A chord sent in one go
      // (`xdotool key ctrl+a`) lets go of Ctrl first, and under load its Ctrl press may already
      // have been seen by a frame of its own.
      if (held_.empty() && pressed_.empty()) return true;
      held_.push_back({key, scancode, mods});
      return false;
    case KeyAction::Repeat:
      return true;
  }
  return true;
}

std::vector<HeldKeyRelease> KeyReleaseHold::start_frame() {
  std::vector<HeldKeyRelease> now = std::move(due_);
  due_ = std::move(held_);
  held_.clear();
  pressed_.clear();
  return now;
}

}  // namespace quarvex
