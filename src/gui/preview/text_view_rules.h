// The text view's rules apart from drawing: where the current match is, paging and centring
// offsets, match stepping, the counter and status texts, the copied texts and how a row's text
// is cut into coloured pieces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/preview/text_document.h"
#include "gui/preview/text_view_state.h"

namespace quarvex {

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
