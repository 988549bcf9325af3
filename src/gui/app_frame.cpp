#include "gui/app_frame.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>

#include "gui/app.h"
#include "gui/frame/fonts.h"
#include "gui/frame/window_theme.h"
#include "gui/preview/preview_window.h"
#include "gui/results/view.h"
#include "gui/main_window/central_panel.h"
#include "gui/main_window/dropped_folders.h"
#include "gui/main_window/status_bar.h"
#include "gui/main_window/toolbar.h"
#include "gui/windows/about_window.h"
#include "gui/windows/export_window.h"
#include "gui/windows/settings_window.h"

namespace quarvex {

namespace {

constexpr std::string_view WORKER_GONE_STATUS =
    "Search worker ended unexpectedly; results may be incomplete.";
constexpr std::string_view EXPORT_WORKER_GONE = "Export worker ended unexpectedly.";

// After the search intake: at once another frame while events wait, else, while the search
// runs, a catch-up frame when the next rows wake one (the worker asks for a repaint after every
// send).
void follow_intake(SearchApp& app, FrameServices& frame, bool events_waiting) {
  if (events_waiting) {
    frame.request_catch_up_frame();
  } else if (search_running(app)) {
    frame.request_catch_up_on_wake();
  }
}

void finish_search(SearchApp& app, SearchCompleted& done) {
  app.progress = done.progress;
  if (done.message) {
    app.status_text = std::move(*done.message);
  } else if (done.progress.cancelled) {
    app.status_text = "Search stopped (partial results).";
  } else {
    app.status_text = "Search completed.";
  }
  app.search_task.reset();
}

std::string export_status(ExportOutcome& outcome) {
  struct Visitor {
    std::string operator()(ExportClipboard& c) const {
      bool copied = copy_to_clipboard(c.text);
      std::string().swap(c.text);
      if (!copied) return "Could not access the clipboard. Try exporting to a file.";
      return "Copied " + std::to_string(c.item_count) + " items to clipboard.";
    }
    std::string operator()(ExportWritten& w) const {
      return "Exported " + std::to_string(w.item_count) + " items to " + w.destination;
    }
    std::string operator()(ExportFailed& f) const { return "Export failed: " + f.message; }
  };
  return std::visit(Visitor{}, outcome);
}

// The separator on the panel's edge that faces the central panel: the pixel row that begins at
// `y`, drawn in the panel's own list (outside its margins) so that tooltips, popups and windows
// above the panel cover it.
void panel_edge_line(float y) {
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
  add_pixel_row(draw, y, pos.x, pos.x + size.x, ImGui::GetColorU32(ImGuiCol_Separator));
  draw->PopClipRect();
}

void show_main_panels(SearchApp& app, FrameServices& frame) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImVec2 origin = viewport->WorkPos;
  ImVec2 size = viewport->WorkSize;

  float bottom_height = std::max(BOTTOM_PANEL_MIN_HEIGHT, ImGui::GetFrameHeight() + 12.0f);
  float top_height = std::min(TOP_PANEL_HEIGHT, size.y);
  bottom_height = std::min(bottom_height, std::max(0.0f, size.y - top_height));
  float central_height = std::max(0.0f, size.y - top_height - bottom_height);

  if (begin_fixed_panel("##quarvex-top-panel", origin, ImVec2(size.x, top_height), ImVec2(10, 10), panel_fill(),
                        false)) {
    show_top_panel(app, frame);
    panel_edge_line(origin.y + top_height - 1.0f);  // its last row
  }
  ImGui::End();

  if (begin_fixed_panel("##quarvex-bottom-panel", ImVec2(origin.x, origin.y + size.y - bottom_height),
                        ImVec2(size.x, bottom_height), ImVec2(14, 6), panel_fill(), false)) {
    show_bottom_panel(app);
    panel_edge_line(origin.y + size.y - bottom_height);  // its first row
  }
  ImGui::End();

  if (begin_fixed_panel("##quarvex-central-panel", ImVec2(origin.x, origin.y + top_height),
                        ImVec2(size.x, central_height), ImVec2(14, 14), central_fill(), true)) {
    show_central_panel(app, frame);
  }
  ImGui::End();
}

}  // namespace

bool drain_search_events(SearchApp& app, bool answering_input) {
  if (!app.search_task) return false;

  // What stays in the channel waits for the next frame: the worker waits on its bounded
  // channel, nothing is lost. Each batch's rows are merged into the sorted view as it is taken
  // (the view at the end of the frame is the same), so the budget also covers the merging.
  // One batch is a bounded step (MAX_BATCH_ROWS rows): the budget is looked at between batches,
  // and the first is always taken, so that a frame that came late still moves the rows on.
  const auto intake_start = std::chrono::steady_clock::now();
  // While a view job makes the asked view, one batch a frame: the rows it has to merge in once
  // made arrive slower than it merges them, also where it shares a CPU with this thread.
  const std::chrono::nanoseconds budget =
      view_job_making_view(app.view) ? std::chrono::nanoseconds(0)
      : answering_input              ? std::min<std::chrono::nanoseconds>(app.intake_budget, INPUT_FRAME_INTAKE_BUDGET)
                                     : app.intake_budget;
  std::size_t batches = 0;
  while (batches < MAX_EVENTS_PER_FRAME && app.search_task &&
         (batches == 0 || std::chrono::steady_clock::now() - intake_start < budget)) {
    SearchEvent event;
    RecvStatus status = app.search_task->try_recv(event);
    if (status == RecvStatus::Empty) return false;
    if (status == RecvStatus::Disconnected) {
      app.status_text = WORKER_GONE_STATUS;
      app.search_task.reset();
      return false;
    }
    if (auto* batch = std::get_if<SearchBatch>(&event)) {
      ++batches;
      take_in_batch(app, *batch);
    } else {
      finish_search(app, std::get<SearchCompleted>(event));
    }
  }
  return app.search_task.has_value();
}

void poll_export_outcome(SearchApp& app) {
  if (!app.export_task) return;
  ExportOutcome outcome;
  RecvStatus status = app.export_task->try_recv(outcome);
  if (status == RecvStatus::Empty) return;
  app.export_task.reset();
  if (status == RecvStatus::Disconnected) outcome = ExportFailed{std::string(EXPORT_WORKER_GONE)};
  app.status_text = export_status(outcome);
}

namespace {

// The form's texts and histories can hold any script: their characters go into the font atlas.
void note_form_texts(const SearchApp& app) {
  for (const std::string* text : {&app.form.locations_text, &app.form.name_pattern, &app.view.filter_text, &app.status_text}) {
    note_shown_text(*text);
  }
  for (const std::string& entry : app.history.roots_history) note_shown_text(entry);
  for (const std::string& entry : app.history.pattern_history) note_shown_text(entry);
}

}  // namespace

void update_frame(SearchApp& app, FrameServices& frame) {
  follow_intake(app, frame, drain_search_events(app, frame.answering_input()));
  note_form_texts(app);
  poll_view_job(app.view, app.results, search_running(app), frame);
  poll_export_outcome(app);
  if (search_running(app) || export_running(app)) frame.request_repaint_after(BUSY_REPAINT_MS);

  show_main_panels(app, frame);

  // The child windows, in this order, each followed by what was pressed in it.
  host_export_window(app, frame);
  host_settings_window(app, frame);
  host_about_window(app, frame);
  host_preview_window(app.preview, frame);
}

void catch_up_frame(SearchApp& app, FrameServices& frame) {
  follow_intake(app, frame, drain_search_events(app));
  // A view job's outcome is taken here too: the fewer rows arrive before it is, the fewer are
  // left to merge into it.
  poll_view_job(app.view, app.results, search_running(app), frame);
  // While the search runs, a whole frame shows what came within the busy interval; once it has
  // ended, one shows how at once.
  if (search_running(app)) {
    frame.request_repaint_after(BUSY_REPAINT_MS);
  } else {
    frame.request_repaint();
  }
}

void update_frame(SearchApp& app, FrameContext& frame) {
  // Dropped paths are taken before the frame's widgets see the input.
  handle_dropped_files(app, frame, frame.dropped_paths());
  update_frame(app, static_cast<FrameServices&>(frame));
}

}  // namespace quarvex
