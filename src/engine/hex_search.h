// HEX byte patterns: parsing the typed text (pairs of digits, ?? and ** as whole-byte wildcards),
// tidying what the user types, and finding the pattern in raw bytes with a masked byte matcher.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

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

inline constexpr std::size_t HEX_FIND_MAX_MATCHES = 250000;
inline constexpr std::size_t HEX_FIND_READ_BYTES = 65536;

// The whole-file finder: takes a file front to back in reads of up to `read_bytes` and lists
// every leftmost, non-overlapping match, at most `max_matches` of them. The last byte_count - 1
// bytes of each read are carried to the next, so a match across two reads is found once.
class HexFileFinder {
 public:
  explicit HexFileFinder(HexPattern pattern, std::size_t max_matches = HEX_FIND_MAX_MATCHES,
                         std::size_t read_bytes = HEX_FIND_READ_BYTES);

  // Where the next read goes (right after the carried bytes) and how much it may take.
  char* read_space() { return buffer_.data() + carried_; }
  std::size_t read_capacity() const { return read_bytes_; }

  enum class Step { More, Capped, Cancelled };
  // Scans the `count` bytes just read into read_space(). Looks at `cancel` after every match;
  // Capped once a match beyond the cap was seen (then truncated() is true).
  Step take(std::size_t count, const std::atomic<bool>& cancel);

  std::vector<std::uint64_t> release_offsets() { return std::move(offsets_); }
  bool truncated() const { return truncated_; }
  std::size_t pattern_len() const { return pattern_.byte_count; }

 private:
  HexPattern pattern_;
  std::size_t max_matches_;
  std::size_t read_bytes_;
  std::vector<char> buffer_;
  std::size_t carried_ = 0;
  std::uint64_t base_ = 0;        // file offset of buffer_[0]
  std::uint64_t next_start_ = 0;  // file offset where the next match may begin
  std::vector<std::uint64_t> offsets_;
  bool truncated_ = false;
};

}  // namespace quarvex
