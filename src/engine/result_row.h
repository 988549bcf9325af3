// One search result, the running counters and the events of the search channel.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/indexed_view.h"
#include "platform/file_time.h"

namespace quarvex {

struct ResultRow {
  std::string name;       // last path component as UTF-8 (invalid bytes -> U+FFFD)
  std::string location;   // parent folder as UTF-8; empty when the path has no parent
  std::string full_path;  // the path as walked, raw bytes
  bool is_dir = false;
  // Both absent in every row of a request whose rows_need_metadata is off.
  std::optional<std::uint64_t> size;  // files with known metadata only
  std::optional<FileTime> modified;   // whenever metadata is known

  bool operator==(const ResultRow&) const = default;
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
