#include "gui/app.h"

#include <functional>
#include <utility>

#include "engine/criteria.h"
#include "engine/locations.h"
#include "engine/properties.h"
#include "engine/search_worker.h"
#include "engine/unicode_text.h"
#include "gui/frame/frame.h"
#include "platform/clipboard.h"
#include "platform/file_info.h"
#include "platform/memory.h"
#include "platform/threads.h"

namespace quarvex {

SearchApp& SearchApp::operator=(SearchApp&& other) noexcept {
  if (this != &other) {
    drop_search_app(*this);
    SearchAppFields::operator=(std::move(other));
  }
  return *this;
}

SearchApp::~SearchApp() { drop_search_app(*this); }

ContentOptions default_content_options() {
  ContentOptions content;
  content.skip_binary = true;
  return content;
}

FilterOptions default_filter_options() {
  FilterOptions filters;
  filters.properties = default_property_options();
  filters.content = default_content_options();
  filters.match_mode = NameMatchMode::Auto;
  return filters;
}

SearchApp new_search_app(std::string_view start_folder, bool dark) {
  SearchApp app;
  app.form.filters = default_filter_options();
  app.last_search_content = default_content_options();
  app.form.locations_text = shown_location(start_folder);
  if (!is_valid_utf8(start_folder)) app.form.raw_locations.emplace_back(start_folder);
  app.dark_theme = dark;
  return app;
}

SearchApp start_search_app(FrameServices& frame, std::string_view start_folder, bool dark) {
  frame.set_look(dark);
  return new_search_app(start_folder, dark);
}

void restore_raw_locations(std::vector<std::string>& folders, const std::vector<std::string>& raw_locations) {
  for (const std::string& raw : raw_locations) {
    const std::string shown = lossy_utf8(raw);
    // A folder already given raw bytes is not valid UTF-8, so it never matches a later one.
    for (std::string& folder : folders) {
      if (folder == shown) folder = raw;
    }
  }
}

void drop_search_app(SearchApp& app) {
  // 1. Stop a running search before anything else goes.
  if (app.cancel_flag) app.cancel_flag->store(true);
  // 2. Texts and histories.
  app.form.locations_text = {};
  app.form.raw_locations = {};
  app.form.name_pattern = {};
  app.history = {};
  app.last_search_content = {};
  // 3. The preview raises its own jobs' flags before their channels go.
  if (app.preview) {
    drop_preview_state(*app.preview);
    app.preview.reset();
  }
  // 4. Filters, filter text, and this object's share of the rows (an export keeps its own).
  app.form.filters = {};
  app.view.filter_text = {};
  app.results.reset();
  // 5. The export's receiver (its outcome is discarded), the view, then the search's receiver,
  //    so the search worker's next send fails, then the flag and the status.
  app.export_task.reset();
  app.explorer_outcome.reset();
  app.guide_outcome.reset();
  app.view.job.reset();
  app.view.after_orders = false;
  app.view.held_orders.reset();
  app.view.order.clear();
  app.view.keys.clear();
  app.search_task.reset();
  app.cancel_flag.reset();
  app.status_text = {};
}

bool copy_to_clipboard(std::string_view text) { return set_clipboard_text(text); }

bool search_running(const SearchApp& app) { return app.search_task.has_value(); }
bool export_running(const SearchApp& app) { return app.export_task.has_value(); }

namespace {

// What a new search takes over from the last one to let go of.
struct PreviousResults {
  SharedResults rows;
  RowKeyStore keys;
  ViewOrder view;
  std::shared_ptr<const HeldOrders> orders;
};

}  // namespace

void start_search(SearchApp& app, FrameServices& frame) {
  if (search_running(app) || export_running(app)) return;

  auto expanded = expand_location_vars(app.form.locations_text);
  if (!expanded) {
    app.status_text = expanded.error();
    return;
  }
  if (expanded->has_value()) app.form.locations_text = std::move(**expanded);

  auto roots = parse_locations(app.form.locations_text);
  if (!roots) {
    app.status_text = roots.error();
    return;
  }
  restore_raw_locations(*roots, app.form.raw_locations);

  SearchOptions options;
  static_cast<FilterOptions&>(options) = app.form.filters;
  options.level_limit = app.form.limit_levels ? std::optional<std::uint64_t>(app.form.level_limit_value)
                                         : std::nullopt;
  options.roots = std::move(*roots);
  options.name_pattern = app.form.name_pattern;
  options.include_subfolders = app.form.include_subfolders;
  options.case_sensitive = app.form.case_sensitive;
  options.object_type = app.form.object_type;
  options.rows_need_metadata = true;  // the Size and Modified columns

  if (auto valid = validate_criteria(options); !valid) {
    app.status_text = valid.error();
    return;
  }

  app.last_search_content = app.form.filters.content;
  // The search thread lets go of the last search's rows, keys and view before it walks: freeing
  // millions of rows takes seconds, which the window must not stop for, and freeing them beside
  // the new search would slow it down.
  // A view job still making a view of them stops.
  app.view.job.reset();
  app.view.after_orders = false;
  PreviousResults previous{std::exchange(app.results, std::make_shared<ResultRows>()),
                           std::exchange(app.view.keys, RowKeyStore()), std::exchange(app.view.order, ViewOrder()),
                           std::exchange(app.view.held_orders, nullptr)};
  app.view.scroll_to_top = true;
  app.view.selection.reset();
  app.progress = {};
  app.view.filter_text.clear();
  app.view.shown_filter = FilterSettings{"", app.view.filter_names_only, app.view.filter_exact};
  app.status_text = "Searching...";
  app.cancel_flag = make_cancel_flag();

  auto [sender, receiver] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
  std::function<void()> repaint = frame.repaint_handle();
  if (auto failed = start_job_thread("quarvex-worker", [options = std::move(options), sender = std::move(sender),
                                                       cancel = app.cancel_flag, repaint = std::move(repaint),
                                                       previous = std::move(previous)]() mutable {
        previous = {};
        // What was freed goes back to the system, not only to this process's heap.
        return_free_memory();
        run_search_worker(std::move(options), std::move(sender), std::move(cancel), std::move(repaint));
      })) {
    app.status_text = "Cannot start search: " + *failed;
    return;
  }
  app.search_task.emplace(std::move(receiver), app.cancel_flag);

  push_history_entry(app.history.roots_history, app.form.locations_text);
  push_history_entry(app.history.pattern_history, app.form.name_pattern);
  if (auto saved = save_search_history(app.history); !saved) {
    app.status_text = "Searching... (history could not be saved: " + saved.error() + ")";
  }
}

void stop_search(SearchApp& app) {
  if (!search_running(app)) return;
  app.cancel_flag->store(true);
  app.status_text = "Stopping...";
}

}  // namespace quarvex
