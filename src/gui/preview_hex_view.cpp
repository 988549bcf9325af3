// Where the preview window hosts its HEX view. Until the HEX view exists the switch only selects
// an empty HEX page that offers "Close"; the HEX view's module replaces these two functions.
#include "gui/preview.h"

namespace quarvex {

void open_hex_view(PreviewState& state, FrameServices&) { state.hex_selected = true; }

bool show_hex_view(PreviewState&, FrameServices&) {
  bool close_requested = false;
  show_preview_close_button(close_requested);
  return close_requested;
}

}  // namespace quarvex
