// The text view's pointer selection apart from drawing: places between characters of the
// document's lines, the grid cells a line's characters take, word and line selection, and the
// exact text a copy of the selection takes.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/preview/text_document.h"
#include "gui/preview/text_rows.h"

namespace quarvex {

// A place before a character of a line (or at its end): the line's index in the document and a
// byte offset into its text that is always on a character boundary.
struct PreviewTextPosition {
  std::uint64_t line = 0;
  std::size_t byte = 0;
  auto operator<=>(const PreviewTextPosition&) const = default;
};

// From where the press was to where the pointer is; either may come first in the text.
struct PreviewSelection {
  PreviewTextPosition anchor;
  PreviewTextPosition caret;
  bool dragging = false;  // the press that made it is still held
  PreviewTextPosition begin() const { return anchor < caret ? anchor : caret; }
  PreviewTextPosition end() const { return anchor < caret ? caret : anchor; }
  bool empty() const { return anchor == caret; }
};

// Cells of the preview's grid a character takes: TAB 4, a wide East Asian character 2, a
// combining mark none (it sits on its base), any other 1.
int preview_char_cells(char32_t c);

// The character boundary nearest to `column` (cells from the text's start; a pointer over the
// right half of a character lands after it).
std::size_t byte_at_column(std::string_view text, float column);

// The logical start of the cluster under screen x in a laid-out line (beside the line's ends,
// the nearest one on screen). A word or a line is taken from the character the pointer is over:
// the caret's place (byte_at_line_x) is the nearer edge, which past a word's last letter is the
// character after the word.
std::size_t cluster_start_at_line_x(const LaidOutLine& line, float x);

// The word (a run of letters, digits and connectors) or the run of other non-space characters
// or of spaces at `byte`, as byte offsets [first, second).
std::pair<std::size_t, std::size_t> word_around(std::string_view text, std::size_t byte);

// The bytes of line `line` inside the selection, when any: [first, second), and whether the
// selection goes on past the line's end (its line break is selected too).
struct LineSelectionPart {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool through_line_end = false;
  bool operator==(const LineSelectionPart&) const = default;
};
std::optional<LineSelectionPart> selection_part_of_line(const PreviewSelection& selection, std::uint64_t line,
                                                        std::size_t line_size);

// The selected decoded text: the shown lines it covers, cut at its ends and joined with CR LF as
// the document's copy joins them.
std::string selected_text(const PreviewDocument& document, bool matching_lines_only,
                          const PreviewSelection& selection);

}  // namespace quarvex
