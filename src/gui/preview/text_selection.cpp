/*
 * Maps pointer positions on the preview's monospace grid to character boundaries, and turns a
 * selection into byte ranges and copied text. byte_at_column and cluster_start_at_line_x turn a
 * column or a screen x into a byte offset. word_around widens a byte to the run of one character
 * class around it. selection_part_of_line cuts the ordered selection (begin/end of anchor and
 * caret) to one line, and selected_text walks the shown lines through it, joining them with CR LF.
 */
#include "gui/preview/text_selection.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/content_query.h"
#include "engine/unicode_text.h"

namespace quarvex {

// A TAB takes a fixed 4 cells; every other character takes char_cell_width's count.
int preview_char_cells(char32_t c) { return c == U'\t' ? 4 : char_cell_width(c); }

std::size_t byte_at_column(std::string_view text, float column) {
  // Example, text "ab" and column 1.4: 'a' spans cells [0,1), and 1.4 is not below 0.5, so the
  // walk moves on with at = 1; for 'b', 1.4 < 1.5, so the result is 1, the boundary before 'b'.
  if (column <= 0) return 0;
  float at = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t c = next_utf8_char(text, next);
    const int cells = preview_char_cells(c);
    // A character without cells goes with the one before it.
    if (cells > 0 && column < at + static_cast<float>(cells) * 0.5f) return pos;
    at += static_cast<float>(cells);
    pos = next;
  }
  // The column is past the last character's midpoint, so the result is the end of the text.
  return text.size();
}

std::size_t cluster_start_at_line_x(const LaidOutLine& line, float x) {
  if (line.chunks.empty()) return 0;
  // Chunks run left to right, so the last chunk starting at or left of x is taken; when x is left
  // of every chunk, the first one is used.
  const LineChunk* chunk = &line.chunks.front();
  for (const LineChunk& c : line.chunks) {
    if (c.left <= x) chunk = &c;
  }
  const std::vector<LaidOutCluster>& clusters = chunk->laid->clusters;
  // A chunk whose layout has no clusters maps to its own start.
  if (clusters.empty()) return chunk->begin;
  // The first of the clusters from x rightwards is under x; right of the line, its rightmost.
  const auto rightwards = clusters_between(*chunk->laid, x - chunk->left, std::numeric_limits<float>::infinity());
  // The layout works in the chunk's own coordinates, so x is shifted by chunk->left, and its
  // cluster offsets are relative to chunk->begin.
  return chunk->begin + (rightwards.empty() ? clusters.back() : rightwards.front()).begin;
}

namespace {

enum class CharClass { Space, Word, Other };

CharClass class_of(char32_t c) {
  if (is_white_space(c)) return CharClass::Space;
  return is_word_char(c) ? CharClass::Word : CharClass::Other;
}

}  // namespace

std::pair<std::size_t, std::size_t> word_around(std::string_view text, std::size_t byte) {
  // Empty text gives the empty range {0, 0}.
  if (text.empty()) return {0, 0};
  // The characters with their starts; a word is short next to the walk a 64 KiB line needs.
  std::vector<std::size_t> starts;
  // One class per character, parallel to starts.
  std::vector<CharClass> classes;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    const char32_t c = next_utf8_char(text, pos);
    // A mark belongs to its base's run.
    classes.push_back(char_cell_width(c) == 0 && !classes.empty() ? classes.back() : class_of(c));
  }
  // A closing entry so that starts[last] is valid when the run reaches the end of the text.
  starts.push_back(text.size());
  // upper_bound minus one finds the character starting at or before byte, so a byte inside a
  // multi-byte character maps to that character. Example: starts {0, 1, 3, 4} with byte 2 gives
  // index 1.
  std::size_t i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), byte) - starts.begin());
  i = i == 0 ? 0 : i - 1;
  if (i >= classes.size()) i = classes.size() - 1;  // at the line's end: the last character's run
  // The range grows both ways while neighbours share the class. Example: in "ab  cd", byte 1 gives
  // [0, 2), and byte 2 gives the spaces [2, 4).
  std::size_t first = i, last = i + 1;
  while (first > 0 && classes[first - 1] == classes[i]) --first;
  while (last < classes.size() && classes[last] == classes[i]) ++last;
  return {starts[first], starts[last]};
}

std::optional<LineSelectionPart> selection_part_of_line(const PreviewSelection& selection, std::uint64_t line,
                                                        std::size_t line_size) {
  // An empty selection covers nothing, not even a line break.
  if (selection.empty()) return std::nullopt;
  const PreviewTextPosition b = selection.begin(), e = selection.end();
  if (line < b.line || line > e.line) return std::nullopt;
  LineSelectionPart part;
  // Both ends are clamped to line_size, so a position past the line's text still gives an in-range
  // part.
  part.begin = line == b.line ? std::min(b.byte, line_size) : 0;
  part.end = line == e.line ? std::min(e.byte, line_size) : line_size;
  // Every line before the selection's last line has its line break selected.
  part.through_line_end = line < e.line;
  if (part.begin >= part.end && !part.through_line_end) return std::nullopt;
  return part;
}

std::string selected_text(const PreviewDocument& document, bool matching_lines_only,
                          const PreviewSelection& selection) {
  std::string out;
  if (selection.empty()) return out;
  const PreviewTextPosition b = selection.begin(), e = selection.end();
  // The separator goes before each added line but the first, even when that line contributes no
  // bytes. A selection ending at column 0 therefore still ends with CR LF.
  const auto add = [&](std::uint64_t n, bool first) {
    if (n >= document.lines.size()) return;
    const std::string& text = document.lines[n].text;
    if (!first) out += "\r\n";
    const std::optional<LineSelectionPart> part = selection_part_of_line(selection, n, text.size());
    if (part) out.append(text, part->begin, part->end - part->begin);
  };
  if (matching_lines_only) {
    const auto& shown = document.matching_lines;
    bool first = true;
    // lower_bound needs matching_lines sorted. Lines hidden by the filter add neither text nor a
    // separator.
    for (auto it = std::lower_bound(shown.begin(), shown.end(), b.line); it != shown.end() && *it <= e.line; ++it) {
      add(*it, first);
      first = false;
    }
  } else {
    // The full view takes every line from the first to the last selected, bounded by the
    // document's size.
    for (std::uint64_t n = b.line; n <= e.line && n < document.lines.size(); ++n) add(n, n == b.line);
  }
  return out;
}

}  // namespace quarvex
