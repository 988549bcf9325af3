// Where the preview window hosts the HEX view: it is made on first use from the previewed path and
// the search that found it, and kept while the user switches between the views.
#include <memory>
#include <optional>

#include "gui/frame/frame.h"
#include "gui/preview/hex_view.h"
#include "gui/preview/preview_window.h"

namespace quarvex {

void open_hex_view(PreviewState& state, FrameServices& frame) {
  if (!state.hex) {
    std::optional<HexViewState> slot;
    open_hex_view_state(slot, state.path, state.search_content, frame.repaint_handle());
    state.hex = std::make_shared<HexViewState>(std::move(*slot));
  }
  state.hex_selected = true;
}

bool show_hex_view(PreviewState& state, FrameServices& frame) {
  if (!state.hex) return false;
  return show_hex_view(*state.hex, frame, {});
}

}  // namespace quarvex
