/*
 * Turns the size, date and day-count texts a user types into a PropertyFilter, and tests an
 * entry's metadata against it. parse_size works in 128-bit integers and rounds a decimal fraction
 * to whole bytes. parse_local_datetime reads local calendar fields, moves an end date forward, and
 * converts through the local time zone to FILETIME ticks. build_property_filter calls these
 * parsers for each chosen mode and returns the first failure it meets. entry_passes_filters then
 * checks size, date and attribute masks in that order, and default_property_options supplies the
 * starting texts and modes.
 */
#include "engine/properties.h"

#include <array>
#include <cstdio>
#include <limits>
#include <string>

#include "engine/unicode_text.h"
#include "platform/local_time.h"

namespace quarvex {

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// The length of one day in FILETIME ticks, used to turn a "within the last N days" count into a
// span of ticks.
constexpr std::int64_t TICKS_PER_DAY = 86'400LL * FILETIME_TICKS_PER_SECOND;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

std::string invalid_size_message(std::string_view text) {
  return "Invalid file size: " + std::string(text) + ". Enter a non-negative number (e.g. 1.5).";
}

std::string invalid_date_message(std::string_view trimmed) {
  return "Invalid local date/time: " + std::string(trimmed) +
         ". Use YYYY-MM-DD or YYYY-MM-DD HH:MM (24-hour time).";
}

std::string format_local(const LocalDateTime& t, bool with_time) {
  char buffer[64];
  if (with_time)
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
  else
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buffer;
}

// Reads 1..max_digits ASCII digits at `pos` and advances it.
bool read_number(std::string_view s, std::size_t& pos, std::size_t max_digits, int& out) {
  std::size_t start = pos;
  // The digit limit keeps `value` far below int overflow and also makes fields flexible in width:
  // "2024-5-1" reads as year 2024, month 5, day 1.
  int value = 0;
  while (pos < s.size() && pos - start < max_digits && is_ascii_digit(s[pos])) value = value * 10 + (s[pos++] - '0');
  if (pos == start) return false;
  out = value;
  return true;
}

bool read_char(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "%Y-%m-%d" optionally followed by spaces and "%H:%M"; the whole text must be read.
bool read_local_fields(std::string_view s, LocalDateTime& out, bool& has_time) {
  std::size_t pos = 0;
  LocalDateTime t;
  if (!read_number(s, pos, 4, t.year) || !read_char(s, pos, '-') || !read_number(s, pos, 2, t.month) ||
      !read_char(s, pos, '-') || !read_number(s, pos, 2, t.day))
    return false;
  if (!is_valid_civil_date(t.year, t.month, t.day)) return false;
  // Anything left after the day must be a time, so "2024-05-01x" fails instead of being taken as a
  // bare date.
  has_time = pos < s.size();
  if (has_time) {
    std::size_t spaces = pos;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    // At least one space has to separate the date from the time; "2024-05-0112:00" is rejected
    // here.
    if (pos == spaces) return false;
    if (!read_number(s, pos, 2, t.hour) || !read_char(s, pos, ':') || !read_number(s, pos, 2, t.minute)) return false;
    // Trailing text or an hour or minute out of range rejects the whole entry; no seconds field is
    // read.
    if (pos != s.size() || t.hour > 23 || t.minute > 59) return false;
  }
  out = t;
  return true;
}

// Moves the local fields on by `seconds` through the calendar (no time zone involved).
bool move_local(LocalDateTime& t, std::int64_t seconds) {
  std::int64_t total = days_from_civil(t.year, t.month, t.day) * 86'400 + t.hour * 3600 + t.minute * 60 + t.second +
                       seconds;
  // Floor division, so negative totals keep `rest` in 0..86399: a total of -1 gives days -1 and
  // rest 86399, which is 23:59:59 of the day before.
  std::int64_t days = total >= 0 ? total / 86'400 : -((-total + 86'399) / 86'400);
  std::int64_t rest = total - days * 86'400;
  std::int64_t year = 0;
  int month = 0, day = 0;
  civil_from_days(days, year, month, day);
  // Only years 0..9999 are kept, the range the four-digit format prints; moving an end date past
  // 9999-12-31 fails.
  if (year < 0 || year > 9999) return false;
  t = LocalDateTime{static_cast<int>(year), month, day, static_cast<int>(rest / 3600),
                    static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60)};
  return true;
}

Result<std::uint64_t> parse_within_days(std::string_view text) {
  static const std::string MESSAGE = "Enter a positive whole number of days.";
  std::string_view digits = trim_white_space(text);
  // A single leading '+' is allowed; a '-' fails the digit check below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !all_digits(digits)) return fail(MESSAGE);
  std::uint64_t days = 0;
  for (char c : digits) {
    // Each step is checked, so a count too large for 64 bits is rejected rather than wrapped.
    if (__builtin_mul_overflow(days, 10u, &days) ||
        __builtin_add_overflow(days, static_cast<unsigned>(c - '0'), &days))
      return fail(MESSAGE);
  }
  // Zero days would make an empty range, so it is rejected like any other bad input.
  if (days == 0) return fail(MESSAGE);
  return days;
}

}  // namespace

std::uint64_t size_unit_bytes(SizeUnit unit) {
  switch (unit) {
    case SizeUnit::Bytes: return 1;
    case SizeUnit::KB: return 1ULL << 10;
    case SizeUnit::MB: return 1ULL << 20;
    case SizeUnit::GB: return 1ULL << 30;
    case SizeUnit::TB: return 1ULL << 40;
  }
  // Reached only for a value outside the enumerators; it is treated as plain bytes.
  return 1;
}

Result<std::uint64_t> parse_size(std::string_view text, SizeUnit unit) {
  const std::string_view trimmed = trim_white_space(text);
  const std::size_t dot = trimmed.find('.');
  const std::string_view integer_part = trimmed.substr(0, dot);
  // "1." leaves an empty fraction, which passes because all_digits of an empty view is true; ".5"
  // fails because the integer part is empty.
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : trimmed.substr(dot + 1);
  if (integer_part.empty() || !all_digits(integer_part)) return fail(invalid_size_message(text));
  // At most nine fraction digits keeps `f` and `scale` below 10^9, so the fraction arithmetic
  // cannot overflow.
  if (fraction.size() > 9 || !all_digits(fraction)) return fail(invalid_size_message(text));

  constexpr u128 U128_MAX = ~static_cast<u128>(0);
  u128 whole = 0;
  for (char c : integer_part) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Checked before the multiply: if whole*10+digit would pass the 128-bit maximum, the size is
    // rejected.
    if (whole > (U128_MAX - digit) / 10) return fail(invalid_size_message(text));
    whole = whole * 10 + digit;
  }
  u128 f = 0, scale = 1;
  for (char c : fraction) {
    f = f * 10 + static_cast<unsigned>(c - '0');
    scale *= 10;
  }
  const u128 unit_bytes = size_unit_bytes(unit);
  // Both steps can pass 128 bits (the largest 128-bit count with a fraction that rounds up):
  // an overflow is a size too large, never a wrapped small one.
  u128 bytes = 0;
  // The fraction rounds half up: "1.5" in MB gives 1*1048576 plus (5*1048576+5)/10 = 524288, so
  // 1572864 bytes; anything above 64 bits fails.
  if (__builtin_mul_overflow(whole, unit_bytes, &bytes) ||
      __builtin_add_overflow(bytes, (f * unit_bytes + scale / 2) / scale, &bytes) || bytes > U64_MAX)
    return fail(invalid_size_message(text));
  return static_cast<std::uint64_t>(bytes);
}

Result<FileTime> parse_local_datetime(std::string_view text, bool is_end) {
  const std::string_view trimmed = trim_white_space(text);
  LocalDateTime local;
  bool has_time = false;
  if (!read_local_fields(trimmed, local, has_time)) return fail(invalid_date_message(trimmed));
  // An end with no time moves one whole day, so the named day is included; an end with a time
  // moves one minute. "2024-05-01" as an end becomes 2024-05-02 00:00.
  if (is_end && !move_local(local, has_time ? 60 : 86'400)) return fail(invalid_date_message(trimmed));

  const LocalToUtc utc = local_to_unix(local);
  // A local time that falls in a clock change, skipped or repeated, has no single instant, so the
  // user is asked to choose another time.
  if (utc.kind == LocalTimeKind::Nonexistent || utc.kind == LocalTimeKind::Ambiguous)
    return fail("Local date/time is ambiguous or unavailable: " + format_local(local, true) + ". Choose another time.");
  if (utc.kind != LocalTimeKind::Unique) return fail(invalid_date_message(trimmed));

  std::int64_t ticks = 0;
  // Seconds become ticks since the FILETIME epoch; a moment before that epoch gives negative ticks
  // and is rejected.
  if (__builtin_mul_overflow(utc.unix_seconds, FILETIME_TICKS_PER_SECOND, &ticks) ||
      __builtin_add_overflow(ticks, FILETIME_UNIX_EPOCH, &ticks) || ticks < 0)
    return fail(invalid_date_message(trimmed));
  return ticks;
}

Result<PropertyFilter> build_property_filter(const PropertyOptions& options, FileTime now) {
  PropertyFilter filter;

  if (options.size_mode != SizeMode::Any) {
    auto low = parse_size(options.size_text, options.size_unit);
    if (!low) return fail(low.error());
    const std::uint64_t v = *low;
    switch (options.size_mode) {
      // AtLeast runs up to the largest 64-bit size, so every size from `v` up passes.
      case SizeMode::AtLeast: filter.size = SizeFilter{v, U64_MAX}; break;
      case SizeMode::AtMost: filter.size = SizeFilter{0, v}; break;
      case SizeMode::Exactly: filter.size = SizeFilter{v, v}; break;
      case SizeMode::Between: {
        auto high = parse_size(options.size_max_text, options.size_unit);
        if (!high) return fail(high.error());
        // An equal minimum and maximum is allowed and acts like Exactly.
        if (v > *high) return fail("File size range: minimum exceeds maximum.");
        filter.size = SizeFilter{v, *high};
        break;
      }
      case SizeMode::Any: break;
    }
  }

  if (options.date_field != DateField::Any) {
    DateFilter date;
    date.date_field = options.date_field;
    switch (options.date_mode) {
      case DateMode::WithinLast: {
        auto days = parse_within_days(options.within_days_text);
        if (!days) return fail(days.error());
        std::uint64_t span = 0;
        // The span must fit a signed 64-bit count and not be later than `now`, so `date_from`
        // never goes negative; 7 days gives [now - 7 days, now], both ends included.
        if (__builtin_mul_overflow(*days, static_cast<std::uint64_t>(TICKS_PER_DAY), &span) ||
            span > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            static_cast<std::int64_t>(span) > now)
          return fail("Date range is too large.");
        date.date_from = now - static_cast<std::int64_t>(span);
        date.date_to = now;
        date.date_to_inclusive = true;
        break;
      }
      case DateMode::Before: {
        // Before uses the moment itself as an exclusive end, so an entry at exactly that time is
        // left out.
        auto to = parse_local_datetime(options.date_text, false);
        if (!to) return fail(to.error());
        date.date_to = *to;
        break;
      }
      case DateMode::OnOrAfter: {
        auto from = parse_local_datetime(options.date_text, false);
        if (!from) return fail(from.error());
        date.date_from = *from;
        break;
      }
      case DateMode::Between: {
        auto from = parse_local_datetime(options.date_text, false);
        if (!from) return fail(from.error());
        // The end is parsed with is_end set, while date_to_inclusive stays false, so the test
        // excludes the moved end moment.
        auto to = parse_local_datetime(options.date_end_text, true);
        if (!to) return fail(to.error());
        // Thanks to the moved end, the same day in both fields still gives a one-day range; an end
        // earlier than the start fails.
        if (!(*from < *to)) return fail("Date range: start must precede the end.");
        date.date_from = *from;
        date.date_to = *to;
        break;
      }
    }
    filter.date = date;
  }

  for (const AttributeRuleInfo& attribute : ATTRIBUTE_RULES) {
    const AttributeRule rule = options.attribute_rules[attribute.index];
    // Each rule marked Required or Excluded adds its bit to the matching mask; Any adds nothing.
    if (rule == AttributeRule::Required) filter.attributes.required_attributes |= attribute.bit;
    if (rule == AttributeRule::Excluded) filter.attributes.excluded_attributes |= attribute.bit;
  }

  filter.ads_required = options.ads_only;
  filter.motw_rule = options.motw_rule;
  return filter;
}

bool property_filter_needs_attributes(const PropertyFilter& filter) {
  return filter.attributes.required_attributes != 0 || filter.attributes.excluded_attributes != 0;
}

bool property_filter_is_active(const PropertyFilter& filter) {
  return filter.size || filter.date || property_filter_needs_attributes(filter);
}

bool entry_passes_filters(const PropertyFilter& filter, bool is_dir, const EntryMetadata* metadata) {
  // An inactive filter passes every entry, even one with no metadata; an active one rejects an
  // entry whose metadata is missing.
  if (!property_filter_is_active(filter)) return true;
  if (metadata == nullptr) return false;

  if (filter.size) {
    // Directories fail any size condition, since only files show a size.
    if (is_dir) return false;
    const std::uint64_t size = metadata->info.size;
    if (size < filter.size->size_min || size > filter.size->size_max) return false;
  }

  if (filter.date) {
    const DateFilter& date = *filter.date;
    std::optional<FileTime> time;
    switch (date.date_field) {
      case DateField::Created: time = metadata->info.created; break;
      case DateField::Accessed: time = metadata->info.accessed; break;
      case DateField::Modified:
      // Any is read as the modified time.
      case DateField::Any: time = metadata->info.modified; break;
    }
    if (!time) return false;  // the file system keeps no birth time for this entry
    if (date.date_from && *time < *date.date_from) return false;
    // Both ends are optional: Before sets only date_to, OnOrAfter only date_from.
    if (date.date_to && (date.date_to_inclusive ? *time > *date.date_to : *time >= *date.date_to)) return false;
  }

  if (property_filter_needs_attributes(filter)) {
    const std::uint32_t attributes = metadata->attributes;
    // Every required bit must be set, and any single excluded bit rejects the entry.
    if ((attributes & filter.attributes.required_attributes) != filter.attributes.required_attributes) return false;
    if ((attributes & filter.attributes.excluded_attributes) != 0) return false;
  }
  return true;
}

PropertyOptions default_property_options() {
  PropertyOptions options;
  options.size_text = "100";
  options.size_max_text = "500";
  options.within_days_text = "7";
  LocalDateTime today;
  if (auto local = current_local_datetime()) {
    today = *local;
  } else {
    // The zone cannot represent the clock's year; fall back to the UTC calendar date.
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    filetime_to_unix(local_clock_now(), seconds, nanoseconds);
    std::int64_t year = 0;
    // The same floor division as in move_local turns the seconds into a UTC day number.
    civil_from_days(seconds >= 0 ? seconds / 86'400 : -((-seconds + 86'399) / 86'400), year, today.month, today.day);
    today.year = static_cast<int>(year);
  }
  options.date_text = format_local(today, false);
  // Both date fields start as today's date, which as a Between range covers the whole day.
  options.date_end_text = options.date_text;
  options.attribute_rules.fill(AttributeRule::Any);
  options.ads_only = false;
  options.motw_rule = AttributeRule::Any;
  options.date_field = DateField::Any;
  options.date_mode = DateMode::WithinLast;
  options.size_mode = SizeMode::Any;
  options.size_unit = SizeUnit::MB;
  return options;
}

}  // namespace quarvex
