/*
 * Builds the frame callbacks for one optional SearchApp. It is made by `make` on create, and whole
 * frames and catch-up frames run only while it exists.
 */
#include "gui/app_callbacks.h"

#include <array>
#include <utility>

#include <imgui.h>

#include "gui/app.h"
#include "gui/app_frame.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

FrameCallbacks search_app_callbacks(std::optional<SearchApp>& app, std::function<SearchApp(FrameContext&)> make) {
  FrameCallbacks callbacks;
  callbacks.on_create = [&app, make = std::move(make)](FrameContext& frame) { app.emplace(make(frame)); };
  callbacks.on_frame = [&app](FrameContext& frame) {
    if (app) update_frame(*app, frame);
  };
  callbacks.on_catch_up = [&app](FrameContext& frame) {
    if (app) catch_up_frame(*app, frame);
  };
  // Resetting the app runs its teardown, which stops a running search before the frame goes.
  callbacks.on_exit = [&app] { app.reset(); };
  callbacks.clear_color = [] {
    const ImVec4 c = app_clear_colour();
    return std::array<float, 4>{c.x, c.y, c.z, c.w};
  };
  return callbacks;
}

}  // namespace quarvex
