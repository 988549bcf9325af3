// The literal that every match of a line expression must contain, found from the pattern text,
// and the scan for it: lines without it cannot match and are never handed to the expression.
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

// The offset of the first occurrence of the literal in `text`, or npos.
std::size_t find_required_literal(const RequiredLiteral& literal, std::string_view text);

}  // namespace quarvex
