// What the pattern of a line expression tells before any line is tested: the literal that every
// match must contain (lines without it cannot match and are never handed to the expression) and
// whether a match always stays inside one line (then a block of lines is searched at once).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarvex {

struct RequiredLiteral {
  std::string bytes;     // UTF-8, never empty, never holding a line feed
  bool caseless = false;  // ASCII only then, lower case, matched in either case

  bool operator==(const RequiredLiteral&) const = default;
};

// The longest literal that every match of `pattern` (compiled as the content search compiles it:
// UTF, UCP, caseless unless `case_sensitive`) holds as contiguous text. None whenever the pattern
// holds anything the reading below does not fully understand: an alternative at the top, inline
// options, verbs, callouts, conditionals, recursion and escapes of unclear length. A caseless
// literal keeps to ASCII characters that no other character matches caselessly, so that the
// Unicode case folding of the expression (the Kelvin sign is a k, the long s an s) cannot match
// text that the scan passes over.
std::optional<RequiredLiteral> extract_required_literal(std::string_view pattern, bool case_sensitive);

// Whether every match of `pattern` in a text of lines, found from a line's start, also matches that
// line taken alone and the other way round, so that one search of a block of whole lines finds
// the first line that matches alone (or an earlier candidate that a test of its own line then
// rejects): no item can take a line feed or look past its line (anchors, lookarounds, classes
// that take a line feed), and nothing the reading does not fully understand. A CR ending a line
// stays in the block; only a dot or a class can take it there, which at most adds a candidate.
bool matches_within_a_line(std::string_view pattern);

// The offset of the first occurrence of the literal in `text`, or npos.
std::size_t find_required_literal(const RequiredLiteral& literal, std::string_view text);

}  // namespace quarvex
