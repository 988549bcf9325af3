/*
 * Runs the text preview's load lifecycle on PreviewState. open_preview builds a fresh state and
 * opens either the HEX view or a background text load. start_text_preview checks the find, clears
 * the shown document and starts a worker thread that sends one PreviewLoadResult over a channel.
 * poll_text_preview, called each frame, takes that result. Stopping, switching views and dropping
 * all cancel by resetting load_job.
 */
#include "gui/preview/text_view_state.h"

#include <chrono>
#include <utility>
#include <variant>

#include "engine/content_query.h"
#include "gui/app.h"
#include "gui/windows/child_window.h"
#include "gui/frame/frame.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

constexpr std::chrono::milliseconds LOAD_POLL_REPAINT{50};
constexpr const char* LOADING_MESSAGE = "Loading document...";
constexpr const char* NO_MATCH_MESSAGE = "No matching text found in the current file.";
constexpr const char* STOPPED_MESSAGE = "Preview stopped.";

}  // namespace

ContentOptions preview_find_from_search(const ContentOptions& search_content) {
  // A HEX find cannot apply to text, so the text preview starts from the defaults instead.
  if (search_content.enabled && search_content.mode != ContentMode::Hex) return search_content;
  return default_content_options();
}

void open_preview(SearchApp& app, const std::string& full_path, FrameServices& frame) {
  PreviewState state;
  state.path = full_path;
  state.search_content = app.last_search_content;
  state.find_edit = preview_find_from_search(state.search_content);
  state.find_applied = state.find_edit;
  // A HEX search goes straight to the HEX view without a text load.
  const bool hex_search = state.search_content.enabled && state.search_content.mode == ContentMode::Hex;
  state.hex_selected = hex_search;
  if (hex_search) {
    open_hex_view(state, frame);
  } else {
    // The first open probes for binary content; a binary result makes the poll switch to HEX.
    start_text_preview(state, frame, true);
  }
  // The new load runs before the old state goes; the old worker's result is never shown.
  if (app.preview) drop_preview_state(*app.preview);
  app.preview = std::move(state);
  // An open preview window comes to the front with the new file.
  frame.focus_child_window(PREVIEW_WINDOW_ID);
}

void start_text_preview(PreviewState& state, FrameServices& frame, bool detect_binary) {
  ContentOptions candidate = state.find_edit;
  // The find is enabled exactly when its pattern is non-empty, so an empty find bar loads plain
  // text.
  candidate.enabled = !candidate.pattern.empty();
  // An invalid find leaves everything else untouched, including a running load and the shown
  // document.
  if (auto compiled = compile_content_query(candidate); !compiled) {
    state.message = compiled.error();
    return;
  }
  // Resetting the old job cancels its worker before the new one starts, so its result cannot reach
  // this state.
  state.load_job.reset();
  state.document.reset();
  state.current_match.reset();
  state.find_applied = candidate;
  // With no pattern no line would match, so the filter is turned off.
  if (candidate.pattern.empty()) state.matching_lines_only = false;
  state.scroll_to_match = false;
  state.scroll_to_top = true;
  state.menu_line.reset();
  state.selection.reset();
  // The scroll metrics return to zero until the rows area draws again.
  state.scroll_offset = 0;
  state.max_scroll = 0;
  state.viewport_height = 0;

  auto [sender, receiver] = make_channel<PreviewLoadResult>(0);
  CancelFlag cancel = make_cancel_flag();
  PreviewLoadRequest request{state.path, candidate, detect_binary};
  if (auto failed = start_job_thread("quarvex-preview", [sender = std::move(sender), request = std::move(request), cancel,
                                                        repaint = frame.repaint_handle()]() mutable {
        load_text_preview(std::move(sender), std::move(request), std::move(cancel), std::move(repaint));
      })) {
    // On failure load_job stays empty and the document is already cleared, so only the message
    // shows.
    state.message = "Cannot start preview: " + *failed;
    return;
  }
  // load_job owns the receiver and the cancel flag together.
  state.load_job.emplace(std::move(receiver), std::move(cancel));
  state.message = LOADING_MESSAGE;
}

void stop_text_preview(PreviewState& state) {
  state.load_job.reset();  // the handle raises the load's flag before it lets go of the channel
  state.message = STOPPED_MESSAGE;
}

void switch_preview_view(PreviewState& state, FrameServices& frame, bool hex) {
  if (hex == state.hex_selected) return;
  state.hex_selected = hex;
  if (hex) {
    // Switching to HEX cancels a running text load; a loaded document is kept for switching back.
    state.load_job.reset();
    open_hex_view(state, frame);
  } else if (!state.document) {
    // No binary probe here, so the text view loads the file as text.
    start_text_preview(state, frame, false);
  }
}

void poll_text_preview(PreviewState& state, FrameServices& frame) {
  if (!state.load_job) return;
  PreviewLoadResult result;
  const RecvStatus status = state.load_job->try_recv(result);
  if (status == RecvStatus::Empty) {
    // The result has not arrived yet; the timed repaint keeps the poll running while the pointer
    // is idle.
    frame.request_repaint_after(LOAD_POLL_REPAINT);
    return;
  }
  // Each job sends one result, so the job is dropped on both a result and a disconnect.
  state.load_job.reset();
  // A worker that ended without sending counts as a failure.
  if (status == RecvStatus::Disconnected) result = PreviewFailed{"Preview worker ended unexpectedly."};

  if (std::holds_alternative<PreviewBinary>(result)) {
    state.message.clear();
    open_hex_view(state, frame);
  } else if (auto* failed = std::get_if<PreviewFailed>(&result)) {
    state.message = std::move(failed->message);
  } else {
    PreviewDocument& document = std::get<PreviewLoaded>(result).document;
    const bool has_matches = !document.match_list.empty();
    // The first match becomes current, and the rows area scrolls to it.
    state.current_match = has_matches ? std::optional<std::size_t>(0) : std::nullopt;
    state.scroll_to_match = has_matches;
    state.scroll_to_top = true;
    // The no-match message appears only when a find was applied; otherwise the loading message is
    // cleared.
    state.message = (!has_matches && state.find_applied.enabled) ? NO_MATCH_MESSAGE : "";
    state.document = std::move(document);
  }
}

void drop_preview_state(PreviewState& state) {
  // search_content, the view flags and the scroll state are left as they are; only the data and
  // the jobs go.
  state.path = {};
  state.find_edit = {};
  state.find_applied = {};
  state.load_job.reset();  // flag raised first, then the receiver released
  state.document.reset();
  state.current_match.reset();
  state.selection.reset();
  state.message = {};
  // Releasing the shared HEX state tears the HEX view down.
  state.hex.reset();
}

}  // namespace quarvex
