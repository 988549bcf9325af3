// The preview's HEX view as the preview window hosts it: the grid of 16-byte rows with offsets
// and ASCII, its own scrollbar, wheel and keys, match marks, the status line and the four bars
// (find, go to offset and paging, match steps, copy). State and workers: hex_view_state.h.
#pragma once
#include <functional>

#include "gui/preview/hex_view_state.h"

struct ImFont;

namespace quarvex {

class FrameServices;

// The monospace font baked nearest to a size in points; an empty lookup is baked_mono_font. Where
// no font comes back, the current one is used.
using MonoFontLookup = std::function<ImFont*(float size)>;

// The HEX view inside the current window, once per frame: takes what the workers delivered,
// draws the bars and the rows, asks for the block the rows need. Answers true when "Close" was
// pressed.
bool show_hex_view(HexViewState& state, FrameServices& frame, const MonoFontLookup& mono_font);

}  // namespace quarvex
