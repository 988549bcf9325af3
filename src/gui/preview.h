// The file preview window: its state (find settings, the text-load job, the loaded document,
// scroll requests, the HEX view's slot), the load's start and poll steps, the window with its find
// bar, highlighted rows, navigation and copy row, and the teardown update_frame calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/search_options.h"
#include "gui/preview_data.h"
#include "gui/preview_selection.h"
#include "gui/task_handle.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

// The HEX view's own state, defined by the HEX view (gui/hex_preview.h); the preview only holds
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
};

// ---- state and load job ----

// The find a preview starts with and "Original search" restores: the search's own Text or RegEx
// find when it had one, else an empty Text find with skip binary files on.
ContentOptions preview_find_from_search(const ContentOptions& search_content);

// Opens `full_path` in the preview (replacing an open one only after the new load has started).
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

// ---- the HEX view's seam (provided by the HEX view, gui/hex_preview.*) ----

// Creates `state.hex` once (from state.path and state.search_content, preloading a HEX search's
// pattern), starts its block reader and finder, and selects the HEX view.
void open_hex_view(PreviewState& state, FrameServices& frame);
// Draws the HEX view for one frame (nothing while `state.hex` is absent); answers true when its
// "Close" was pressed.
bool show_hex_view(PreviewState& state, FrameServices& frame);

// ---- the window ----

// The Preview window's content; sets `close_requested` when the user presses "Close".
void show_preview_window(PreviewState& state, FrameServices& frame, bool& close_requested);
// The window's "Close" button, which both views' copy rows end with: placed at the row's right
// end unless the row's items already reach past that; true when clicked.
bool show_preview_close_button();
// The width of a button with this label (its "##" part not shown) in the current style.
float preview_button_width(const char* label);
// A button of both views that is shown greyed and cannot be clicked while not `enabled`; true
// when clicked while enabled. `height` 0 is the toolkit's frame height.
bool preview_button(const char* label, bool enabled, float height = 0);
// Both views' spinner: eight dots turning once a second, the brightest leading, as high as a
// button.
void preview_spinner();

// Both views page with Page Up/Down and Ctrl+Home/End: while those keys scroll the rows, the
// toolkit's focus ring (which follows them to the first or last widget) stays hidden.
void hide_nav_ring_while_paging();

// While it lives, fields and boxes drawn in the preview window are outlined in the light look,
// where a field's fill is the window's own panel fill. Both views' bars use it.
struct PreviewFieldOutline {
  PreviewFieldOutline();
  ~PreviewFieldOutline();
  PreviewFieldOutline(const PreviewFieldOutline&) = delete;
  PreviewFieldOutline& operator=(const PreviewFieldOutline&) = delete;
};

// ---- the text view's rules, apart from drawing ----

// The match at `current_match` as (line index, span index), when it names an entry.
std::optional<PreviewMatch> current_match_location(const PreviewState& state);

// Page Up / Page Down targets from the last drawn scroll state.
float page_up_offset(float scroll_offset, float viewport_height, float max_scroll);
float page_down_offset(float scroll_offset, float viewport_height, float max_scroll);

// The vertical offset that puts the match's row in the middle of a view `view_height` high;
// none when the line is not among the shown rows.
std::optional<float> match_centre_offset(const PreviewDocument& document, bool matching_lines_only,
                                         std::uint64_t line, float row_height, float view_height);

// Match stepping without wrap-around; true when the current match moved (the view then centres it
// and the message line empties).
bool step_to_previous_match(PreviewState& state);
bool step_to_next_match(PreviewState& state);
// "{} of {}", "0 matches" or nothing.
std::string match_counter_text(const PreviewState& state);

// "{} lines | {} bytes | {} | Read-only" (or "{} of {} lines" while only matching lines show).
std::string preview_status_line(const PreviewDocument& document, bool matching_lines_only);
// The shown lines joined with CR LF; the current match's bytes.
std::string shown_lines_text(const PreviewDocument& document, bool matching_lines_only);
std::string match_text(const PreviewDocument& document, const PreviewMatch& match);

// How one row's text is coloured: an optional "[zero-width match] " prefix, then pieces between
// neighbouring cut points.
enum class PieceFormat : std::uint8_t { Base, Match, Current };
struct LinePiece {
  std::size_t begin = 0;
  std::size_t end = 0;
  PieceFormat format = PieceFormat::Base;
  bool operator==(const LinePiece&) const = default;
};
struct LineLayout {
  std::optional<PieceFormat> zero_width_prefix;
  std::vector<LinePiece> pieces;  // an empty text has none (a single space is drawn)
};
inline constexpr std::string_view ZERO_WIDTH_PREFIX = "[zero-width match] ";
LineLayout preview_line_layout(const PreviewLine& line, std::optional<std::size_t> current_span);

}  // namespace quarvex
