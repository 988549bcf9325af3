/*
 * Tests for converting between local wall-clock times and instants, each run under a zone set by
 * ScopedTimeZone. local_to_unix sorts a local date-time into Unique, Nonexistent (in a gap),
 * Ambiguous (in an overlap) or Invalid, and filetime_to_local maps FileTime ticks back to local
 * fields. The day-count helpers are checked by round trips, and a test clock is fixed and then
 * released.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include "support/scoped_time_zone.h"

namespace quarvex {
namespace {

using test_support::ScopedTimeZone;

// Unix seconds become FileTime ticks: 0 seconds gives FILETIME_UNIX_EPOCH, and tick 0 reads as
// 1601-01-01.
constexpr FileTime ticks_of_unix(std::int64_t seconds) {
  return seconds * FILETIME_TICKS_PER_SECOND + FILETIME_UNIX_EPOCH;
}

struct LocalCase {
  const char* zone;
  LocalDateTime local;
  LocalTimeKind kind;
  std::int64_t unix_seconds;  // checked for Unique only
  const char* why;
};

TEST(LocalTime, LocalToUtcDetectsGapsAndOverlaps) {
  const LocalCase cases[] = {
      {"UTC", {2024, 5, 1, 0, 0, 0}, LocalTimeKind::Unique, 1714521600, "plain UTC"},
      {"Europe/Berlin", {2024, 5, 10, 0, 0, 0}, LocalTimeKind::Unique, 1715292000, "summer time +2"},
      {"Europe/Berlin", {2024, 3, 31, 2, 30, 0}, LocalTimeKind::Nonexistent, 0, "spring-forward gap"},
      {"Europe/Berlin", {2024, 3, 31, 3, 0, 0}, LocalTimeKind::Unique, 1711846800, "first minute after the gap"},
      {"Europe/Berlin", {2024, 10, 27, 2, 30, 0}, LocalTimeKind::Ambiguous, 0, "fall-back overlap"},
      {"Europe/Berlin", {2024, 10, 27, 3, 0, 0}, LocalTimeKind::Unique, 1729994400, "just after the overlap"},
      {"America/Santiago", {2024, 9, 8, 0, 0, 0}, LocalTimeKind::Nonexistent, 0, "gap at local midnight"},
      {"America/Santiago", {2024, 9, 8, 1, 0, 0}, LocalTimeKind::Unique, 1725768000, "after the midnight gap"},
      {"America/Santiago", {2024, 4, 6, 23, 30, 0}, LocalTimeKind::Ambiguous, 0, "overlap before midnight"},
      {"America/Santiago", {2024, 4, 6, 22, 59, 0}, LocalTimeKind::Unique, 1712455140, "just before the overlap"},
      {"America/Santiago", {2024, 4, 7, 0, 0, 0}, LocalTimeKind::Unique, 1712462400, "midnight after the overlap"},
      {"UTC", {2023, 2, 29, 0, 0, 0}, LocalTimeKind::Invalid, 0, "no leap day in 2023"},
      {"UTC", {2024, 4, 31, 0, 0, 0}, LocalTimeKind::Invalid, 0, "April has 30 days"},
      {"UTC", {2024, 1, 1, 24, 0, 0}, LocalTimeKind::Invalid, 0, "hour 24"},
      {"UTC", {2024, 13, 1, 0, 0, 0}, LocalTimeKind::Invalid, 0, "month 13"},
  };
  for (const LocalCase& c : cases) {
    // Built inside the loop so each case runs under its own zone.
    ScopedTimeZone zone(c.zone);
    const LocalToUtc got = local_to_unix(c.local);
    EXPECT_EQ(got.kind, c.kind) << c.why;
    // Gaps and overlaps have no single instant, so only the kind is compared for them.
    if (c.kind == LocalTimeKind::Unique) {
      EXPECT_EQ(got.unix_seconds, c.unix_seconds) << c.why;
    }
  }
}

TEST(LocalTime, FiletimeToLocalUsesTheZoneAndFloorsBefore1970) {
  {
    ScopedTimeZone zone("UTC");
    // One tick before the epoch floors to 23:59:59 of the day before. Truncating toward zero would
    // give 1970-01-01 00:00:00 instead.
    EXPECT_EQ(filetime_to_local(FILETIME_UNIX_EPOCH - 1), (LocalDateTime{1969, 12, 31, 23, 59, 59}));
    EXPECT_EQ(filetime_to_local(0), (LocalDateTime{1601, 1, 1, 0, 0, 0}));
  }
  {
    ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(filetime_to_local(ticks_of_unix(1715292000)), (LocalDateTime{2024, 5, 10, 0, 0, 0}));
    // Both instants of the repeated hour read back as the same local time.
    EXPECT_EQ(filetime_to_local(ticks_of_unix(1729989000)), (LocalDateTime{2024, 10, 27, 2, 30, 0}));
    // This instant is 3600 seconds after the previous one, yet it reads back as the same 02:30.
    EXPECT_EQ(filetime_to_local(ticks_of_unix(1729992600)), (LocalDateTime{2024, 10, 27, 2, 30, 0}));
  }
  {
    ScopedTimeZone zone("America/Santiago");
    EXPECT_EQ(filetime_to_local(ticks_of_unix(1725768000)), (LocalDateTime{2024, 9, 8, 1, 0, 0}));
  }
}

TEST(LocalTime, CalendarArithmeticRoundTrips) {
  // Each count goes to a date and back. For example, 59 gives 1970-03-01, since January has 31
  // days and February 1970 has 28.
  for (std::int64_t days : {-719'468LL, -1LL, 0LL, 59LL, 60LL, 19'723LL, 2'932'896LL}) {
    std::int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(days, year, month, day);
    EXPECT_TRUE(is_valid_civil_date(year, month, day)) << days;
    EXPECT_EQ(days_from_civil(year, month, day), days);
  }
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_TRUE(is_valid_civil_date(2000, 2, 29));
  // 1900 is divisible by 100 but not by 400, so it has no leap day. 2000 is divisible by 400, so
  // it has one.
  EXPECT_FALSE(is_valid_civil_date(1900, 2, 29));
}

TEST(LocalTime, ClockSeamCanBeFixed) {
  ScopedTimeZone zone("UTC");
  // The clock is fixed at 2024-05-01 00:00 UTC plus 3661 seconds, which is 1 hour, 1 minute and 1
  // second.
  set_local_clock_for_tests(ticks_of_unix(1714521600 + 3661));
  EXPECT_EQ(current_local_datetime(), (LocalDateTime{2024, 5, 1, 1, 1, 1}));
  // nullopt releases the fixed time, so the real clock must read later than that 2024 instant.
  set_local_clock_for_tests(std::nullopt);
  EXPECT_GT(local_clock_now(), ticks_of_unix(1714521600));
}

}  // namespace
}  // namespace quarvex
