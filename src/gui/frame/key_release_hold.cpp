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
      // Behind a held release, every release waits too: a modifier let go after a key it
      // chords with must not come up before that key is seen down (Ctrl+A would be a plain A).
      if (held_.empty() && std::find(pressed_.begin(), pressed_.end(), key) == pressed_.end()) return true;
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
