// The file preview window as drawn: the text view with its find bar, highlighted rows, pointer
// selection, navigation and copy row, and the HEX view's place in it. Its state and load job are
// in preview_state.h, the text view's rules in preview_text_rules.h.
#pragma once
#include "gui/preview_state.h"
#include "gui/preview_text_rules.h"
#include "gui/preview_widgets.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

// ---- the HEX view's seam (provided by the HEX view, gui/hex_preview.*) ----

// Draws the HEX view for one frame (nothing while `state.hex` is absent); answers true when its
// "Close" was pressed.
bool show_hex_view(PreviewState& state, FrameServices& frame);

// ---- the window ----

// The Preview window's content; sets `close_requested` when the user presses "Close".
void show_preview_window(PreviewState& state, FrameServices& frame, bool& close_requested);

}  // namespace quarvex
