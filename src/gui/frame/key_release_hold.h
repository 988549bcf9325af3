// ImGui 1.86 reads each key as down or up once per frame, so a key pressed and released between
// two frames would never be seen. One window's key events pass through a KeyReleaseHold: once a
// key has been pressed since the last frame began, every release (of that key or of a modifier
// held with it) is held back and replayed, in order, before the frame after the one that sees the
// key down.
#pragma once
#include <cstdint>
#include <vector>

namespace quarvex {

enum class KeyAction : std::uint8_t { Press, Release, Repeat };

// A held release, with what the toolkit's key handler needs to replay it.
struct HeldKeyRelease {
  int key = 0;
  int scancode = 0;
  int mods = 0;

  bool operator==(const HeldKeyRelease&) const = default;
};

class KeyReleaseHold {
 public:
  // True when the event goes to the toolkit now; false when it is a release held back.
  bool pass(int key, int scancode, KeyAction action, int mods);
  // At the start of a frame, before the toolkit's NewFrame: the releases to replay now (those
  // held before the previous frame began). Events after this call belong to this frame.
  std::vector<HeldKeyRelease> start_frame();
  // A release is still waiting: another frame must come.
  bool waiting() const { return !held_.empty() || !due_.empty(); }

 private:
  std::vector<int> pressed_;            // keys pressed since the current frame began
  std::vector<HeldKeyRelease> held_;    // releases since the current frame began
  std::vector<HeldKeyRelease> due_;     // releases to replay before the next frame
};

}  // namespace quarvex
