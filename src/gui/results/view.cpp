#include "gui/results/view.h"

#include <cstdio>

#include "engine/row_order.h"
#include "engine/unicode_text.h"
#include "platform/file_info.h"
#include "platform/local_time.h"

namespace quarvex {

namespace {

constexpr std::string_view ABSENT_TEXT = "\xE2\x80\x94";  // U+2014

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The row's extension as text (the engine's one rule for it), empty when it has none.
std::string path_extension(std::string_view full_path) {
  return lossy_utf8(file_extension(full_path).value_or(std::string_view{}));
}

// The UTC fields of the instant, for the rare time the zone rules give no local time.
LocalDateTime utc_fields(FileTime t) {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  filetime_to_unix(t, seconds, nanoseconds);
  std::int64_t days = seconds / 86'400;
  std::int64_t in_day = seconds % 86'400;
  if (in_day < 0) {
    in_day += 86'400;
    --days;
  }
  std::int64_t year = 0;
  LocalDateTime out;
  civil_from_days(days, year, out.month, out.day);
  out.year = static_cast<int>(year);
  out.hour = static_cast<int>(in_day / 3600);
  out.minute = static_cast<int>(in_day % 3600 / 60);
  return out;
}

}  // namespace

std::string format_size(std::optional<std::uint64_t> size) {
  if (!size) return std::string(ABSENT_TEXT);
  const std::uint64_t b = *size;
  if (b < 1024) return std::to_string(b) + " B";
  // The unit is chosen on the exact count; printf rounds the exact binary quotient, an exact
  // half to the even digit.
  const char* unit = "GB";
  double scale = 0x1p-30;
  if (b < (std::uint64_t{1} << 20)) {
    unit = "KB";
    scale = 0x1p-10;
  } else if (b < (std::uint64_t{1} << 30)) {
    unit = "MB";
    scale = 0x1p-20;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(b) * scale, unit);
  return text;
}

std::string format_modified_time(std::optional<FileTime> modified) {
  if (!modified) return std::string(ABSENT_TEXT);
  const LocalDateTime local = filetime_to_local(*modified).value_or(utc_fields(*modified));
  char year[32];
  if (local.year < 0) {
    std::snprintf(year, sizeof year, "-%04d", -local.year);
  } else if (local.year > 9999) {
    std::snprintf(year, sizeof year, "+%04d", local.year);
  } else {
    std::snprintf(year, sizeof year, "%04d", local.year);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s-%02d-%02d %02d:%02d", year, local.month, local.day, local.hour,
                local.minute);
  return text;
}

bool row_matches_filter(const ResultRow& row, std::string_view filter_key, bool names_only,
                        bool exact) {
  if (filter_key.empty()) return true;
  return row_matches_filter(row, to_lower_full(row.name()), to_lower_full(row.location()), filter_key, names_only,
                            exact);
}

bool row_matches_filter(const ResultRow& row, std::string_view name_key, std::string_view location_key,
                        std::string_view filter_key, bool names_only, bool exact) {
  if (filter_key.empty()) return true;
  if (exact) return name_key == filter_key;
  if (contains(name_key, filter_key)) return true;
  if (names_only) return false;
  if (contains(location_key, filter_key)) return true;
  if (contains(row.is_dir ? "folder" : "file", filter_key)) return true;
  if (contains(to_lower_full(path_extension(row.full_path())), filter_key)) return true;
  if (contains(to_lower_full(format_size(row.size)), filter_key)) return true;
  return contains(to_lower_full(format_modified_time(row.modified)), filter_key);
}

void sort_view(ViewOrder& view_order, bool ascending, SortColumn column, RowsView results,
               const RowKeyStore& row_keys) {
  view_order.sort(ascending, column, results, row_keys);
}

}  // namespace quarvex
