#include "platform/local_time.h"

#include <time.h>

#include <array>
#include <atomic>
#include <limits>

#include "platform/file_info.h"

namespace quarvex {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;

std::atomic<bool> clock_fixed{false};
std::atomic<FileTime> fixed_clock_value{0};

bool to_local_tm(std::int64_t unix_seconds, tm& out) {
  if (unix_seconds < std::numeric_limits<time_t>::min() || unix_seconds > std::numeric_limits<time_t>::max())
    return false;
  const time_t t = static_cast<time_t>(unix_seconds);
  return localtime_r(&t, &out) != nullptr;
}

bool same_fields(const tm& t, const LocalDateTime& l) {
  return static_cast<std::int64_t>(t.tm_year) + 1900 == l.year && t.tm_mon + 1 == l.month && t.tm_mday == l.day &&
         t.tm_hour == l.hour && t.tm_min == l.minute && t.tm_sec == l.second;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t doe = days - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

bool is_valid_civil_date(std::int64_t year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int limit = month == 2 && leap ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
  return day <= limit;
}

std::optional<LocalDateTime> filetime_to_local(FileTime t) {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  filetime_to_unix(t, seconds, nanoseconds);
  // No tzset() here: with TZ unset it re-reads the zone file's status on every call, which costs
  // far more than the conversion itself, and this runs once per exported row. The zone is
  // refreshed where a fresh reading matters: current_local_datetime and local_to_unix.
  tm parts{};
  if (!to_local_tm(seconds, parts)) return std::nullopt;
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                       parts.tm_sec};
}

LocalToUtc local_to_unix(const LocalDateTime& local) {
  if (!is_valid_civil_date(local.year, local.month, local.day) || local.hour < 0 || local.hour > 23 ||
      local.minute < 0 || local.minute > 59 || local.second < 0 || local.second > 59)
    return {LocalTimeKind::Invalid, 0};
  tzset();
  // The local fields read as if they were UTC; the real instant is that minus the zone's offset
  // at the instant itself. mktime would silently move a time inside a gap, so every offset the
  // zone uses near this time is tried and only instants that give the same fields back count.
  const std::int64_t as_utc =
      days_from_civil(local.year, local.month, local.day) * SECONDS_PER_DAY + local.hour * 3600 + local.minute * 60 +
      local.second;
  std::array<long, 5> offsets{};
  std::size_t offset_count = 0;
  auto note_offset_at = [&](std::int64_t probe) {
    tm parts{};
    if (!to_local_tm(probe, parts)) return;
    for (std::size_t i = 0; i < offset_count; ++i)
      if (offsets[i] == parts.tm_gmtoff) return;
    if (offset_count < offsets.size()) offsets[offset_count++] = parts.tm_gmtoff;
  };
  for (const std::int64_t shift : {-2 * SECONDS_PER_DAY, -SECONDS_PER_DAY, std::int64_t{0}, SECONDS_PER_DAY,
                                   2 * SECONDS_PER_DAY})
    note_offset_at(as_utc + shift);

  std::array<std::int64_t, 5> solutions{};
  std::size_t solution_count = 0;
  for (std::size_t i = 0; i < offset_count; ++i) {
    const std::int64_t candidate = as_utc - offsets[i];
    tm parts{};
    if (!to_local_tm(candidate, parts) || !same_fields(parts, local)) continue;
    bool known = false;
    for (std::size_t j = 0; j < solution_count; ++j) known = known || solutions[j] == candidate;
    if (!known) solutions[solution_count++] = candidate;
  }
  if (solution_count == 0) return {offset_count == 0 ? LocalTimeKind::Invalid : LocalTimeKind::Nonexistent, 0};
  if (solution_count > 1) return {LocalTimeKind::Ambiguous, 0};
  return {LocalTimeKind::Unique, solutions[0]};
}

FileTime local_clock_now() {
  if (clock_fixed.load()) return fixed_clock_value.load();
  return current_filetime();
}

void set_local_clock_for_tests(std::optional<FileTime> fixed) {
  if (fixed) fixed_clock_value.store(*fixed);
  clock_fixed.store(fixed.has_value());
}

std::optional<LocalDateTime> current_local_datetime() {
  tzset();
  return filetime_to_local(local_clock_now());
}

}  // namespace quarvex
