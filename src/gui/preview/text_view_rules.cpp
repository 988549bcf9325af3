/*
 * Holds the text view's decisions that need no drawing: finding and stepping the current match,
 * the scroll targets for paging and for centring a match, the counter, status and copy strings,
 * and the cutting of one line into Base, Match and Current pieces. Stepping sets scroll_to_match,
 * and the rows area then places the match with match_centre_offset. preview_line_layout merges a
 * line's sorted spans into non-overlapping pieces, and these, together with an optional zero-width
 * prefix, colour the row.
 */
#include "gui/preview/text_view_rules.h"

#include <algorithm>

#include "engine/content_query.h"
#include "gui/form/content_cells.h"

namespace quarvex {

std::optional<PreviewMatch> current_match_location(const PreviewState& state) {
  if (!state.document || !state.current_match) return std::nullopt;
  // An index past the end of match_list yields none rather than reading out of range.
  if (*state.current_match >= state.document->match_list.size()) return std::nullopt;
  return state.document->match_list[*state.current_match];
}

float page_up_offset(float scroll_offset, float viewport_height, float max_scroll) {
  // max_scroll is floored at 0. Example: offset 100, height 300 and max 500 give max(-200, 0) = 0.
  return std::min(std::max(max_scroll, 0.0f), std::max(scroll_offset - viewport_height, 0.0f));
}

float page_down_offset(float scroll_offset, float viewport_height, float max_scroll) {
  // Example: offset 100, height 300 and max 250 give min(250, 400) = 250.
  return std::min(std::max(max_scroll, 0.0f), std::max(scroll_offset + viewport_height, 0.0f));
}

std::optional<float> match_centre_offset(const PreviewDocument& document, bool matching_lines_only,
                                         std::uint64_t line, float row_height, float view_height) {
  std::size_t rows = 0;
  std::size_t position = 0;
  if (matching_lines_only) {
    const auto& shown = document.matching_lines;
    const auto it = std::lower_bound(shown.begin(), shown.end(), line);
    // The line must be one of the filtered lines; its rank among them is its row.
    if (it == shown.end() || *it != line) return std::nullopt;
    rows = shown.size();
    position = static_cast<std::size_t>(it - shown.begin());
  } else {
    if (line >= document.lines.size()) return std::nullopt;
    rows = document.lines.size();
    position = static_cast<std::size_t>(line);
  }
  // bottom is the largest offset that keeps the view full. Example: 100 rows of 20 in a view 200
  // high give 1800.
  const float bottom = std::max(static_cast<float>(rows) * row_height - view_height, 0.0f);
  // The row sits with half of the remaining height above it. Example: row 50 gives 1000 - 90 =
  // 910, and row 2 gives 40 - 90, which is clamped to 0.
  const float centred = static_cast<float>(position) * row_height - std::max(view_height - row_height, 0.0f) * 0.5f;
  return std::min(bottom, std::max(centred, 0.0f));
}

bool step_to_previous_match(PreviewState& state) {
  // At the first match the state stays as it is; stepping never wraps.
  if (!state.document || !state.current_match || *state.current_match == 0) return false;
  --*state.current_match;
  state.scroll_to_match = true;
  state.message.clear();
  return true;
}

bool step_to_next_match(PreviewState& state) {
  if (!state.document || !state.current_match) return false;
  // The same holds at the last entry.
  if (*state.current_match + 1 >= state.document->match_list.size()) return false;
  ++*state.current_match;
  state.scroll_to_match = true;
  state.message.clear();
  return true;
}

std::string match_counter_text(const PreviewState& state) {
  const std::size_t count = state.document ? state.document->match_list.size() : 0;
  // The index is shown 1-based; the count is 0 while no document is held.
  if (state.current_match) return std::to_string(*state.current_match + 1) + " of " + std::to_string(count);
  // "0 matches" appears only when a find was applied and a document has loaded, so the counter
  // stays blank while loading.
  if (state.find_applied.enabled && state.document) return "0 matches";
  return {};
}

std::string preview_status_line(const PreviewDocument& document, bool matching_lines_only) {
  const std::string lines = matching_lines_only ? std::to_string(document.matching_lines.size()) + " of " +
                                                      std::to_string(document.lines.size()) + " lines"
                                                : std::to_string(document.lines.size()) + " lines";
  return lines + " | " + std::to_string(document.file_size) + " bytes | " + encoding_label(document.encoding) +
         " | Read-only";
}

std::string shown_lines_text(const PreviewDocument& document, bool matching_lines_only) {
  std::string out;
  bool first = true;
  auto add = [&](const PreviewLine& line) {
    // The separator goes before each line but the first, so there is no trailing CR LF.
    if (!first) out += "\r\n";
    first = false;
    out += line.text;
  };
  if (matching_lines_only) {
    for (std::uint64_t n : document.matching_lines) add(document.lines[n]);
  } else {
    for (const PreviewLine& line : document.lines) add(line);
  }
  return out;
}

std::string match_text(const PreviewDocument& document, const PreviewMatch& match) {
  if (match.line >= document.lines.size()) return {};
  const PreviewLine& line = document.lines[match.line];
  if (match.span >= line.spans.size()) return {};
  const PreviewSpan span = line.spans[match.span];
  // A zero-width or out-of-range span copies as an empty string.
  if (span.start >= span.end || span.end > line.text.size()) return {};
  return line.text.substr(span.start, span.end - span.start);
}

LineLayout preview_line_layout(const PreviewLine& line, std::optional<std::size_t> current_span) {
  LineLayout layout;
  const std::vector<PreviewSpan>& spans = line.spans;
  // current_span is used only when it indexes this line's spans.
  const bool has_current = current_span && *current_span < spans.size();
  // A zero-width span colours no text, so it is shown as the prefix; the current span's format
  // takes precedence over a plain match's.
  if (has_current && spans[*current_span].start >= spans[*current_span].end) {
    layout.zero_width_prefix = PieceFormat::Current;
  } else if (std::any_of(spans.begin(), spans.end(), [](const PreviewSpan& s) { return s.start >= s.end; })) {
    layout.zero_width_prefix = PieceFormat::Match;
  }
  // An empty text gets no pieces but keeps its prefix.
  if (line.text.empty()) return layout;

  // Both ends are included, so the pieces cover the whole text. Example: text of 11 bytes with
  // span [6, 11) gives cuts {0, 6, 11}, that is [0, 6) Base and [6, 11) Match.
  std::vector<std::size_t> cuts = {0, line.text.size()};
  for (const PreviewSpan& s : spans) {
    cuts.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(s.start, line.text.size())));
    cuts.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(s.end, line.text.size())));
  }
  std::sort(cuts.begin(), cuts.end());
  // Repeated cut points would otherwise make empty pieces.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // Spans are sorted by start: walk them with the largest end seen among those starting so far.
  std::size_t next_span = 0;
  std::uint64_t reach = 0;
  bool any_started = false;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::size_t b = cuts[i], e = cuts[i + 1];
    while (next_span < spans.size() && spans[next_span].start <= b) {
      // reach starts from the first span's end rather than from 0.
      reach = any_started ? std::max(reach, spans[next_span].end) : spans[next_span].end;
      any_started = true;
      ++next_span;
    }
    PieceFormat format = PieceFormat::Base;
    // The cuts include the current span's ends, so it covers its pieces whole.
    if (has_current && spans[*current_span].start <= b && spans[*current_span].end >= e) {
      format = PieceFormat::Current;
    } else if (any_started && reach >= e) {
      format = PieceFormat::Match;
    }
    layout.pieces.push_back(LinePiece{b, e, format});
  }
  return layout;
}

}  // namespace quarvex
