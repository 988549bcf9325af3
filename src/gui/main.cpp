// Entry of the windowed program: start folder, theme, main window options, then the frame.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app.h"
#include "gui/app_callbacks.h"
#include "gui/frame/frame.h"
#include "gui/main_window/brand.h"
#include "gui/main_window/history.h"
#include "gui/start_up.h"
#include "platform/threads.h"

namespace quarvex {
namespace {

// The search history is loaded before the locations text is chosen, because start_locations_text
// reads its roots_history along with the parameters and the form's starting text.
SearchApp create_app(FrameContext& frame, const StartParams& params) {
  SearchApp app = start_search_app(frame, params.start_folder, params.dark);
  app.history = load_search_history();
  app.form.locations_text = start_locations_text(params, app.history.roots_history, app.form.locations_text);
  return app;
}

int gui_main(int argc, char** argv) {
  // While this is the only thread.
  reserve_descriptor_table();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  StartParams params = start_params_from_args(args);
  // The saved appearance always replaces any look taken from the arguments.
  params.dark = load_appearance_dark();

  FrameConfig config;
  config.app_name = "Quarvex";
  config.title = "Quarvex";
  config.width = 1120;
  config.height = 760;
  config.min_width = 900;
  config.min_height = 700;
  config.icons = logo_icons();
  config.auto_save_interval = std::chrono::seconds(30);
  config.keep_widget_memory = true;

  // The app stays empty until the frame calls the factory. The callbacks hold `app` and `params`
  // by reference, so both must outlive run_frame.
  std::optional<SearchApp> app;
  const FrameCallbacks callbacks =
      search_app_callbacks(app, [&](FrameContext& frame) { return create_app(frame, params); });

  const Status status = run_frame(config, callbacks);
  // The app is destroyed as soon as the frame returns, before any error is reported.
  app.reset();
  // A failed run prints its error to stderr and ends with exit code 1.
  if (!status) {
    std::fprintf(stderr, "Error: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quarvex

int main(int argc, char** argv) { return quarvex::gui_main(argc, argv); }
