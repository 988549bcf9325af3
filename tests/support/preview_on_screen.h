// The window of the on-screen tests driven by a script: the main window opens a preview (or what
// the test asks) in its first frame and starts the test's script on a thread of its own; every
// frame shows the look the script asks for and notes the preview's window; the window closes once
// the script has returned.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "gui/app.h"
#include "gui/app_callbacks.h"
#include "gui/frame/frame.h"
#include "support/preview_pointer.h"

namespace quarvex::test_support {

// What the script and the frame share in every such test; a test's own probe adds the rest.
struct PreviewProbe {
  std::atomic<NativeWindow> preview_id{0};  // the preview's window, 0 while there is none
  std::atomic<int> want_dark{1};            // the script asks for a look; the frame applies it
  std::atomic<int> shown_dark{1};
  std::atomic<bool> finished{false};  // the script has returned
  std::function<void()> wake;         // asks for a frame, from any thread; set before the script starts
};

// The test's part of the frames, each given the app and the frame.
struct PreviewFrameSteps {
  std::function<SearchApp(FrameContext&)> start;          // makes the app; unset: the folder's start
  std::function<void(SearchApp&, FrameContext&)> open;    // the first frame's: opens the preview
  std::function<void(SearchApp&, FrameContext&)> before;  // every frame's, before the app's pass
  std::function<void(SearchApp&, FrameContext&)> after;   // every frame's, after it
};

// Runs the main window on `folder` until `script` has returned (an ASSERT in it included).
inline Status run_preview_script(PreviewProbe& probe, const std::string& folder, const PreviewFrameSteps& steps,
                                 const std::function<void()>& script) {
  std::thread script_thread;
  std::optional<SearchApp> app;
  bool first = true;
  FrameCallbacks callbacks =
      search_app_callbacks(app, [&](FrameContext& frame) {
        return steps.start ? steps.start(frame) : start_search_app(frame, folder, true);
      });
  callbacks.on_frame = [&, whole_frame = callbacks.on_frame](FrameContext& frame) {
    if (probe.want_dark != probe.shown_dark) {
      frame.set_look(probe.want_dark == 1);
      probe.shown_dark = probe.want_dark.load();
    }
    if (first) {
      first = false;
      probe.wake = frame.repaint_handle();
      if (steps.open) steps.open(*app, frame);
      script_thread = std::thread([&] {
        script();
        probe.finished = true;
        probe.wake();
      });
    }
    if (steps.before) steps.before(*app, frame);
    whole_frame(frame);
    if (steps.after) steps.after(*app, frame);
    probe.preview_id = find_child_native_window(PREVIEW_TITLE);
    if (probe.finished) frame.close_main_window();
  };
  FrameConfig config;
  config.title = "Quarvex";
  config.keep_widget_memory = false;
  const Status status = run_frame(config, callbacks);
  if (script_thread.joinable()) script_thread.join();
  return status;
}

}  // namespace quarvex::test_support
