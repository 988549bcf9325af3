// The per-frame pass of SearchApp: search event intake, export outcome, busy repaints, the three
// panels and the child windows in their fixed order; and the frame services that pass relies on.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "gui/frame.h"

namespace quarvex {

struct SearchApp;

inline constexpr std::size_t MAX_EVENTS_PER_FRAME = 16;
inline constexpr std::chrono::milliseconds BUSY_REPAINT_MS{60};
inline constexpr float TOP_PANEL_HEIGHT = 76.0f;
inline constexpr float BOTTOM_PANEL_MIN_HEIGHT = 20.0f;

// What the per-frame pass needs of the frame. FrameAdapter forwards to the real FrameContext;
// tests give their own, so the pass runs in a headless ImGui context.
class FrameServices {
 public:
  virtual ~FrameServices() = default;
  virtual void request_repaint() = 0;
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  // Callable from any thread, at any time.
  virtual std::function<void()> repaint_handle() const = 0;
  virtual void close_main_window() = 0;
  virtual bool begin_child_window(const ChildWindowSpec& spec, bool& close_requested) = 0;
  virtual void end_child_window() = 0;
};

class FrameAdapter final : public FrameServices {
 public:
  explicit FrameAdapter(FrameContext& frame) : frame_(frame) {}
  void request_repaint() override { frame_.request_repaint(); }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    frame_.request_repaint_after(delay);
  }
  std::function<void()> repaint_handle() const override { return frame_.repaint_handle(); }
  void close_main_window() override { frame_.close_main_window(); }
  bool begin_child_window(const ChildWindowSpec& spec, bool& close_requested) override {
    return frame_.begin_child_window(spec, close_requested);
  }
  void end_child_window() override { frame_.end_child_window(); }

 private:
  FrameContext& frame_;
};

// The in-result filter key: trimmed of Unicode white space, then fully lower-cased. Every
// caller that tests rows against the filter makes its key here.
std::string in_result_filter_key(std::string_view filter_text);

// Takes at most MAX_EVENTS_PER_FRAME batches (a completion only in a frame with fewer), appends
// rows, keys and passing indices, merges the new view entries into the sorted view once.
void drain_search_events(SearchApp& app);
// At most one export outcome per frame, turned into the status text.
void poll_export_outcome(SearchApp& app);

void update_frame(SearchApp& app, FrameServices& frame);
void update_frame(SearchApp& app, FrameContext& frame);

}  // namespace quarvex
