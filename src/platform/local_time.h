// Local wall-clock time under the process's time-zone rules (TZ): FileTime to local fields,
// local fields to UTC with daylight-saving gaps and overlaps detected, and the clock seam.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/file_time.h"

namespace quarvex {

struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;

  bool operator==(const LocalDateTime&) const = default;
};

// The local date and time of `t` (seconds floored); absent when the year cannot be represented.
// Uses the zone rules read by the last tzset() (or on first use); cheap enough to call per row.
std::optional<LocalDateTime> filetime_to_local(FileTime t);

enum class LocalTimeKind : std::uint8_t {
  Unique,       // the local time occurs exactly once
  Nonexistent,  // skipped by a change to daylight-saving time (a gap)
  Ambiguous,    // repeated by the change back (an overlap)
  Invalid,      // not a calendar date and time
};

struct LocalToUtc {
  LocalTimeKind kind = LocalTimeKind::Invalid;
  std::int64_t unix_seconds = 0;  // meaningful only for Unique
};

// Converts local fields (no normalising: 2024-02-30 is Invalid) to Unix seconds.
LocalToUtc local_to_unix(const LocalDateTime& local);

// Days since 1970-01-01 of a proleptic Gregorian date, and back; pure calendar arithmetic.
std::int64_t days_from_civil(std::int64_t year, int month, int day);
void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day);
bool is_valid_civil_date(std::int64_t year, int month, int day);

// The clock that "today" is read from. Tests fix it; nullopt returns to the system clock.
FileTime local_clock_now();
void set_local_clock_for_tests(std::optional<FileTime> fixed);

// The current local date and time, read through local_clock_now(), under freshly read zone rules.
std::optional<LocalDateTime> current_local_datetime();

}  // namespace quarvex
