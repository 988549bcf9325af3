/*
 * Drives the preview window from frame to frame. poll_text_preview takes the load worker's single
 * result and acts on it: a binary file switches to the HEX view, a failure keeps its message, and
 * a loaded document is installed with its first match selected. show_preview_window then draws the
 * HEX view when one is selected and present. Otherwise it draws the path, any message and a Close
 * button. drop_preview_state releases the job, the document, the match and the HEX view state.
 */
#include "gui/preview.h"

#include <chrono>
#include <utility>

#include <imgui.h>

#include "gui/frame_update.h"
#include "gui/hex_preview.h"

namespace quarvex {

void poll_text_preview(PreviewState& state, FrameServices& frame) {
  if (!state.load_job) return;
  PreviewLoadResult result;
  // An empty channel means the worker is still running, so the frame asks for a repaint in 50 ms
  // to poll again instead of waiting for user input.
  RecvStatus status = state.load_job->try_recv(result);
  if (status == RecvStatus::Empty) {
    frame.request_repaint_after(std::chrono::milliseconds(50));
    return;
  }
  // Any status other than Empty ends the job. A disconnect that delivered no value becomes a
  // failure message, so the window is never left waiting forever.
  state.load_job.reset();
  if (status == RecvStatus::Disconnected) result = PreviewFailed{"Preview worker ended unexpectedly."};

  if (std::holds_alternative<PreviewBinary>(result)) {
    state.message.clear();
    open_hex_view(state, frame);
  } else if (auto* failed = std::get_if<PreviewFailed>(&result)) {
    state.message = std::move(failed->message);
  } else {
    PreviewDocument& document = std::get<PreviewLoaded>(result).document;
    bool has_matches = !document.match_list.empty();
    state.current_match = has_matches ? std::optional<std::size_t>(0) : std::nullopt;
    state.scroll_to_match = has_matches;
    state.scroll_to_top = true;
    // The no-match message appears only when a find was applied. A plain load that has no matches
    // shows an empty message.
    state.message = (!has_matches && state.find_applied.enabled)
                        ? "No matching text found in the current file."
                        : "";
    state.document = std::move(document);
  }
}

void open_hex_view(PreviewState& state, FrameServices& frame) {
  open_hex_view_state(state.hex, state.path, state.search_content, frame.repaint_handle());
  state.hex_selected = true;
}

void show_preview_window(PreviewState& state, bool& close_requested, FrameServices& frame) {
  if (state.hex_selected && state.hex) {
    close_requested |= show_hex_view(*state.hex, frame, {});
    return;
  }
  ImGui::TextUnformatted(state.path.c_str(), state.path.c_str() + state.path.size());
  if (!state.message.empty()) {
    ImGui::TextUnformatted(state.message.c_str(), state.message.c_str() + state.message.size());
  }
  if (ImGui::Button("Close")) close_requested = true;
}

void drop_preview_state(PreviewState& state) {
  state.message = {};
  state.load_job.reset();
  state.document.reset();
  state.current_match.reset();
  // The HEX state's own buffers and workers are released before the pointer is dropped.
  if (state.hex) drop_hex_view_state(*state.hex);
  state.hex.reset();
}

}  // namespace quarvex
