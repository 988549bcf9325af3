// The per-frame pass of SearchApp: search event intake, export outcome, busy repaints, the three
// panels and the child windows in their fixed order (what it asks of the frame: FrameServices).
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "gui/frame/frame.h"

namespace quarvex {

struct SearchApp;

inline constexpr std::size_t MAX_EVENTS_PER_FRAME = 16;
inline constexpr std::chrono::milliseconds BUSY_REPAINT_MS{60};
inline constexpr float TOP_PANEL_HEIGHT = 76.0f;
inline constexpr float BOTTOM_PANEL_MIN_HEIGHT = 20.0f;

// Takes at most MAX_EVENTS_PER_FRAME batches (a completion only in a frame with fewer), and no
// more once the app's intake_budget has passed (INPUT_FRAME_INTAKE_BUDGET when shorter and the
// frame answers input), at least one; appends rows, keys and passing indices, and merges the new
// view entries into the sorted view, each at its place. True when it stopped at the cap or the
// budget, so that events may still be waiting.
bool drain_search_events(SearchApp& app, bool answering_input = false);
// At most one export outcome per frame, turned into the status text.
void poll_export_outcome(SearchApp& app);

// The pass; FrameServices lives in frame.h.
void update_frame(SearchApp& app, FrameServices& frame);
void update_frame(SearchApp& app, FrameContext& frame);
// In place of a catch-up frame that nobody would see (FrameCallbacks::on_catch_up): the search
// intake alone, then either another catch-up or, once nothing waits, a whole frame that shows
// what came in.
void catch_up_frame(SearchApp& app, FrameServices& frame);

}  // namespace quarvex
