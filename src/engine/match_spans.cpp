/*
 * Finds the spans a content query highlights in one line. find_match_spans returns nothing for a
 * HEX query or a zero `max`, uses regex_spans when the query carries a line expression, and
 * otherwise literal_spans, which runs a KMP scan with the query's literal_chars and kmp_failure
 * over the line's characters, case-folded unless the query is case sensitive.
 */
#include "engine/match_spans.h"

#include "engine/unicode_text.h"

namespace quarvex {

namespace {

std::vector<MatchSpan> regex_spans(const LineRegex& regex, std::string_view text, std::size_t max) {
  std::vector<MatchSpan> spans;
  if (!is_valid_utf8(text)) return spans;
  std::size_t pos = 0;
  bool have_last = false;
  std::size_t last_end = 0;
  while (pos <= text.size() && spans.size() < max) {
    auto found = regex.find_at(text, pos);
    // Outer absent or inner empty: either way the scan stops with the spans found so far.
    if (!found || !found->has_value()) break;  // no more matches (or the engine gave up)
    const auto [begin, end] = **found;
    if (begin == end) {
      // An empty match right where the previous match ended is not reported.
      if (!have_last || begin != last_end) spans.push_back({begin, end});
      if (begin >= text.size()) break;
      // Moving one whole UTF-8 character keeps the loop going and offsets on boundaries; for "a*"
      // on "ba" this gives [0,0], [1,2], and [2,2] is dropped as it sits where [1,2] ended.
      pos = begin;
      next_utf8_char(text, pos);  // go on one whole character further
    } else {
      spans.push_back({begin, end});
      pos = end;
    }
    have_last = true;
    last_end = end;
  }
  return spans;
}

std::vector<MatchSpan> literal_spans(const ContentQuery& query, std::string_view text,
                                     std::size_t max) {
  std::vector<MatchSpan> spans;
  const std::vector<char32_t>& chars = query.literal_chars;
  const std::vector<std::size_t>& failure = query.kmp_failure;
  const std::size_t n = chars.size();
  if (n == 0) return spans;

  // Ring of the last n + 1 folded characters: where their text character begins, and whether
  // the folded character is a word character. `total` counts the folded characters so far.
  struct Entry {
    std::size_t offset;
    bool word;
  };
  // Holds n + 1 entries because a match needs both its first character (total - n) and the one
  // before it (total - n - 1).
  std::vector<Entry> ring(n + 1);
  std::uint64_t total = 0;
  auto entry = [&](std::uint64_t index) -> Entry& { return ring[index % (n + 1)]; };

  std::size_t state = 0;
  bool has_pending = false;
  MatchSpan pending;

  for (std::size_t o = 0; o < text.size();) {
    std::size_t e = o;
    const char32_t c = next_utf8_char(text, e);
    char32_t folded[3];
    // Folding can give up to three characters; each carries the offset of its text character, so
    // spans begin on a character boundary.
    std::size_t count = 1;
    if (query.case_sensitive) folded[0] = c;
    else count = fold_lower_char(c, folded);

    for (std::size_t k = 0; k < count; ++k) {
      const char32_t f = folded[k];
      const bool word = is_word_char_fast(f);
      // In whole-word mode a match is only reported once a non-word character follows, or at the
      // end of the text.
      if (has_pending && !word) {
        spans.push_back(pending);
        if (spans.size() >= max) return spans;
      }
      entry(total) = Entry{o, word};
      ++total;
      while (state > 0 && f != chars[state]) state = failure[state - 1];
      if (f == chars[state]) ++state;
      if (state == n) {
        // Falling back through the failure table keeps overlapping matches: "aa" in "aaa" gives
        // [0,2] and [1,3].
        state = failure[n - 1];
        const MatchSpan span{entry(total - n).offset, e};
        if (!query.whole_words) {
          has_pending = false;
          spans.push_back(span);
          if (spans.size() >= max) return spans;
        } else {
          // The match must also start the text or follow a non-word character.
          has_pending = total == n || !entry(total - n - 1).word;
          pending = span;
        }
      } else {
        has_pending = false;
      }
    }
    o = e;
  }
  if (has_pending) spans.push_back(pending);
  return spans;
}

}  // namespace

std::vector<MatchSpan> find_match_spans(const ContentQuery& query, std::string_view text,
                                        std::size_t max) {
  if (max == 0 || query.hex) return {};
  if (query.line_regex) return regex_spans(*query.line_regex, text, max);
  return literal_spans(query, text, max);
}

}  // namespace quarvex
