// HEX byte patterns: parsing the typed text (pairs of digits, ?? and ** as whole-byte wildcards),
// tidying what the user types, and finding the pattern in raw bytes with a masked byte matcher.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"

namespace quarvex {

inline constexpr std::size_t MAX_HEX_PATTERN_BYTES = 4096;

// Immutable once built; copies share the search tables.
struct HexPattern {
  struct Tables;

  std::vector<std::uint8_t> bytes;     // the byte of each pair (0 for a wildcard)
  std::vector<bool> wildcard;          // true where the pair is ?? or **
  std::size_t byte_count = 0;          // 1 to 4096, wildcards included
  std::shared_ptr<const Tables> tables;
};

// The pattern, or the user-facing message of its first problem.
Result<HexPattern> parse_hex_pattern(std::string_view text);

// Keeps 0-9, A-F (upper-cased), ? (and * as ?), in space-separated pairs; drops the rest.
std::string normalize_hex_input(std::string_view text);

// Offset of the first (leftmost) occurrence of the pattern in `haystack`, if any. Linear in the
// haystack whatever the wildcards.
std::optional<std::size_t> find_hex_match(const HexPattern& pattern, std::string_view haystack);

}  // namespace quarvex
