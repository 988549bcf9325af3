// The file preview's state as the shell sees it: the text-load job, the loaded document and the
// one-frame scroll requests, with the poll, window and teardown steps update_frame calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/search_options.h"
#include "gui/hex_view_data.h"
#include "gui/task_handle.h"

namespace quarvex {

class FrameServices;

// One match of the document: its line and the index of the span within that line.
struct PreviewMatch {
  std::uint64_t line = 0;
  std::uint64_t span = 0;
};

struct PreviewDocument {
  std::vector<PreviewMatch> match_list;  // document order
};

struct PreviewLoaded {
  PreviewDocument document;
};
struct PreviewBinary {};
struct PreviewFailed {
  std::string message;
};
using PreviewLoadResult = std::variant<PreviewLoaded, PreviewBinary, PreviewFailed>;

struct PreviewState {
  std::string path;
  ContentOptions search_content;
  ContentOptions find_applied;
  std::optional<TaskHandle<PreviewLoadResult>> load_job;
  std::string message;
  std::optional<PreviewDocument> document;
  std::optional<std::size_t> current_match;
  bool scroll_to_match = false;
  bool scroll_to_top = false;
  bool hex_selected = false;
  std::optional<HexViewState> hex;
};

// Takes the text load's one result, if it has arrived; asks for a repaint in 50 ms otherwise.
void poll_text_preview(PreviewState& state, FrameServices& frame);
void open_hex_view(PreviewState& state, FrameServices& frame);
// The Preview window's content; sets `close_requested` when the user presses "Close".
void show_preview_window(PreviewState& state, bool& close_requested, FrameServices& frame);
// Stops the preview's jobs (flags raised before their channels go) and releases its data.
void drop_preview_state(PreviewState& state);

}  // namespace quarvex
