// One search result, the running counters and the events of the search channel.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/indexed_view.h"
#include "platform/file_time.h"

namespace quarvex {

// Which texts of a walked path are known to be valid UTF-8 already.
struct KnownUtf8 {
  bool location = false;
  bool name = false;
};

// One result. The full path is kept once; the name and the location are views into it wherever
// they are its bytes, and are kept beside it only when they differ (a name or folder that is not
// valid UTF-8 and is shown with U+FFFD).
class ResultRow {
 public:
  ResultRow() = default;
  // A row from given texts; the name and location are stored apart only where the path does not
  // end with the name or begin with the location.
  ResultRow(std::string_view name, std::string_view location, std::string full_path, bool dir = false,
            std::optional<std::uint64_t> bytes = std::nullopt, std::optional<FileTime> last_write = std::nullopt);

  // The row of a walked entry: the name is the path from `name_offset` on, the location the path
  // before it without the separators at its end (a lone "/" stays), both as UTF-8 with U+FFFD in
  // place of invalid bytes.
  // `known` says which of the two the caller has found valid UTF-8 already (left unchecked).
  static ResultRow from_walk(std::string full_path, std::size_t name_offset, bool is_dir, KnownUtf8 known = {});

  std::string_view name() const { return part(name_begin_, name_size_); }          // UTF-8
  std::string_view location() const { return part(location_begin_, location_size_); }  // UTF-8; may be empty
  std::string_view full_path() const { return part(0, path_size_); }                // raw bytes
  // Whether the row was made from a walk's path found valid UTF-8 (false: not known either way).
  bool path_known_utf8() const { return path_known_utf8_; }

  bool operator==(const ResultRow& other) const;

  // Both absent in every row of a request whose rows_need_metadata is off.
  std::optional<std::uint64_t> size;  // files with known metadata only
  std::optional<FileTime> modified;   // whenever metadata is known

 private:
  std::string_view part(std::uint32_t begin, std::uint32_t length) const { return {text_.data() + begin, length}; }
  // The text at [begin, begin + size) of the path when it is `wanted`, else `wanted` appended.
  void place(std::string_view wanted, std::size_t begin, std::uint32_t& out_begin, std::uint32_t& out_size);

  std::string text_;  // the full path, then any name or location that is not a part of it
  std::uint32_t path_size_ = 0;
  std::uint32_t name_begin_ = 0;
  std::uint32_t name_size_ = 0;
  std::uint32_t location_begin_ = 0;
  std::uint32_t location_size_ = 0;
  bool path_known_utf8_ = false;

 public:
  bool is_dir = false;  // declared last, so that it fills the space after the offsets
};

struct SearchCounters {
  std::uint64_t scanned = 0;
  std::uint64_t matches = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped_links = 0;

  bool operator==(const SearchCounters&) const = default;
};

struct Elapsed {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  bool operator==(const Elapsed&) const = default;
  double as_seconds() const { return static_cast<double>(seconds) + nanos / 1e9; }
};

// The progress block both event kinds carry.
struct SearchProgress {
  Elapsed elapsed;
  SearchCounters counters;
  bool cancelled = false;

  bool operator==(const SearchProgress&) const = default;
};

struct SearchBatch {
  SearchProgress progress;
  std::vector<ResultRow> rows;
  // With rows_as_lines, the rows instead: each one's full path as UTF-8 (U+FFFD in place of
  // invalid bytes), ended by '\n'.
  std::string path_lines;
};

struct SearchCompleted {
  SearchProgress progress;
  std::optional<std::string> message;
};

using SearchEvent = std::variant<SearchBatch, SearchCompleted>;

// Read-only access to rows in found order, whatever container keeps them.
using RowsView = IndexedView<ResultRow>;

inline constexpr std::size_t MAX_BATCH_ROWS = 128;
inline constexpr std::uint64_t BATCH_INTERVAL_MS = 100;
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 16;

}  // namespace quarvex
