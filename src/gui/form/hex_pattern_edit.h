// The single-line field for a HEX byte pattern: lets through only characters a pattern can hold,
// keeps the text in pairs ("4D 5A ??") while the user types, lets Backspace and Delete step over
// the automatic spaces, and keeps the cursor on the same digit through all of it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quarvex {

class FrameServices;

// A text cursor in characters: where it is, and the other end of a selection (equal when none).
struct HexEditCursor {
  int primary = 0;
  int secondary = 0;
  bool operator==(const HexEditCursor&) const = default;
};

struct HexEditOutcome {
  bool rewrite = false;  // the field must show `text` with `cursor` instead of what was typed
  std::string text;
  std::optional<HexEditCursor> cursor;
};

// One frame's edit: the text before and after the toolkit applied the typing, the cursor before
// and after, and whether Backspace or Delete went down in the frame.
HexEditOutcome apply_hex_edit(std::string_view old_text, std::optional<HexEditCursor> previous,
                              std::string_view new_text, std::optional<HexEditCursor> now, bool backspace,
                              bool del);

// The field (id "hex-content-pattern" under the current id), hint "50 4B ?? 04", `width` wide and
// 30 high. Answers whether the text changed; the field is ImGui's last item afterwards.
bool hex_pattern_edit(std::string& text, float width, FrameServices& frame);

}  // namespace quarvex
