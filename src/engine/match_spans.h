// Where a Text or RegEx content query matches inside one decoded line: the byte ranges the
// preview highlights, found by the same folding, whole-word and expression rules as the search.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/content_query.h"

namespace quarvex {

// Byte offsets into the searched text, on character boundaries; start == end is a zero-width match.
struct MatchSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const MatchSpan&) const = default;
};

// At most `max` spans of the query's matches in `text` (UTF-8, normally one line without its
// terminator). Literal spans come in the order the matches end, overlapping ones included; RegEx
// spans are the expression's successive matches. A HEX query, or a `text` that is not valid UTF-8
// for a RegEx query, gives none.
std::vector<MatchSpan> find_match_spans(const ContentQuery& query, std::string_view text,
                                        std::size_t max);

}  // namespace quarvex
