// The file preview window as drawn: the text view with its find bar, highlighted rows,
// navigation and copy row, and the HEX view's place in it. Its state and load job are in
// text_view_state.h, the text view's rules in text_view_rules.h, the rows' grid in text_rows.h,
// the pointer over them in text_pointer.h; its hosting here too.
#pragma once
#include "gui/preview/text_view_state.h"
#include "gui/preview/text_view_rules.h"
#include "gui/preview/view_widgets.h"

namespace quarvex {

class FrameServices;

// ---- the HEX view's seam (hex_view_slot.cpp, over the HEX view of gui/preview/hex_view.h) ----

// Draws the HEX view for one frame (nothing while `state.hex` is absent); answers true when its
// "Close" was pressed.
bool show_hex_view(PreviewState& state, FrameServices& frame);

// ---- the window ----

// The Preview window's content; sets `close_requested` when the user presses "Close".
void show_preview_window(PreviewState& state, FrameServices& frame, bool& close_requested);
// The window while `preview` is set, its text load polled first; closing it drops the preview.
void host_preview_window(std::optional<PreviewState>& preview, FrameServices& frame);

}  // namespace quarvex
