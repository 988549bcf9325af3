// The text preview's state apart from drawing: find settings, the text-load job, the loaded
// document, scroll requests, the pointer selection and the HEX view's slot; the load's start,
// poll and stop steps and the teardown.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/search_options.h"
#include "gui/preview/text_document.h"
#include "gui/preview/text_selection.h"
#include "gui/task_handle.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

// The HEX view's own state, defined by the HEX view (gui/preview/hex_view.h); the preview only holds
// it. Releasing it tears the HEX view down (its running find sees its cancel flag raised).
struct HexViewState;

struct PreviewState {
  std::string path;                 // the result's full path (native bytes)
  ContentOptions search_content;    // the search that found the file
  ContentOptions find_edit;         // what the find bar and options row show
  ContentOptions find_applied;      // what the current document was loaded with
  std::optional<TaskHandle<PreviewLoadResult>> load_job;
  std::optional<PreviewDocument> document;
  std::string message;
  std::optional<std::size_t> current_match;  // index into document->match_list
  bool matching_lines_only = false;
  float scroll_offset = 0;    // the rows area's state as of the last drawn frame, in points
  float max_scroll = 0;
  float viewport_height = 0;
  bool scroll_to_match = false;  // one-frame requests, consumed by the rows area
  bool scroll_to_top = true;
  std::optional<std::uint64_t> menu_line;  // the line whose row menu ("Copy line") is open
  std::optional<PreviewSelection> selection;  // the text selected with the pointer
  std::shared_ptr<HexViewState> hex;  // created by open_hex_view on first use
  bool hex_selected = false;          // the HEX view is shown instead of the text view
  bool drawn = false;                 // set by its first frame, which takes the keys for its rows
};

// ---- state and load job ----

// The find a preview starts with and "Original search" restores: the search's own Text or RegEx
// find when it had one, else an empty Text find with skip binary files on.
ContentOptions preview_find_from_search(const ContentOptions& search_content);

// Opens `full_path` in the preview (replacing an open one only after the new load has started).
// Takes the app: the find starts from the last search's content options, and the app's preview
// is replaced.
void open_preview(SearchApp& app, const std::string& full_path, FrameServices& frame);
// Validates find_edit and (re)starts the "quarvex-preview" load; an invalid find only sets
// `message` and keeps the shown document.
void start_text_preview(PreviewState& state, FrameServices& frame, bool detect_binary);
// Takes the text load's one result, if it has arrived; asks for a repaint in 50 ms otherwise.
void poll_text_preview(PreviewState& state, FrameServices& frame);
// "Stop": cancels the running load; its result is never shown.
void stop_text_preview(PreviewState& state);
// The view switch: to HEX cancels a running load and opens the HEX view; back to text starts a
// load (without the binary probe) only when no document is kept.
void switch_preview_view(PreviewState& state, FrameServices& frame, bool hex);
// Stops the preview's jobs (flags raised before their channels go) and releases its data.
void drop_preview_state(PreviewState& state);

// Creates `state.hex` once (from state.path and state.search_content, preloading a HEX search's
// pattern), starts its block reader and finder, and selects the HEX view.
void open_hex_view(PreviewState& state, FrameServices& frame);
}  // namespace quarvex
