/*
 * Checks how user-entered file properties are parsed and applied. parse_size and
 * parse_local_datetime turn text into byte counts and FileTime ticks. build_property_filter
 * combines a PropertyOptions form with the current time into a PropertyFilter, and
 * entry_passes_filters tests one entry's metadata against it. Errors are compared by exact
 * message, and local-time cases run under ScopedTimeZone so daylight-saving gaps and overlaps are
 * hit.
 */
#include "engine/properties.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "support/scoped_time_zone.h"

namespace quarvex {
namespace {

using test_support::ScopedTimeZone;

// The Unix epoch lies FILETIME_UNIX_EPOCH ticks into the FileTime count, and the calendar test
// below places tick 0 at 1601-01-01 UTC.
constexpr FileTime ticks_of_unix(std::int64_t seconds) {
  return seconds * FILETIME_TICKS_PER_SECOND + FILETIME_UNIX_EPOCH;
}
constexpr FileTime TICKS_PER_DAY = 86'400LL * FILETIME_TICKS_PER_SECOND;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The message quotes the text exactly as it was given, surrounding spaces included.
std::string size_message(const std::string& text) {
  return "Invalid file size: " + text + ". Enter a non-negative number (e.g. 1.5).";
}

// Units step by 1024: 1.5 MB is 1.5 × 1,048,576 = 1,572,864 bytes and 1 TB is 2^40. Results round
// half up, so 0.5 gives 1 and 0.49 gives 0. 0.999999999 GB is 1,073,741,822.93 bytes and rounds to
// 1,073,741,823. 16,777,215 TB is 2^64 − 2^40 and still fits.
TEST(ParseSize, ValidSizes) {
  struct Case {
    const char* text;
    SizeUnit unit;
    std::uint64_t bytes;
  } cases[] = {
      {"1.5", SizeUnit::MB, 1'572'864},
      {"0.5", SizeUnit::Bytes, 1},  // half up
      {"0.4", SizeUnit::Bytes, 0},
      {"0.49", SizeUnit::Bytes, 0},
      {"1.", SizeUnit::KB, 1024},
      {"0", SizeUnit::TB, 0},
      {"  7 ", SizeUnit::Bytes, 7},
      {"\xE2\x80\x83" "2\t", SizeUnit::KB, 2048},  // em space: Unicode White_Space
      {"0.001", SizeUnit::KB, 1},                  // 1.024 rounds to 1
      {"0.999999999", SizeUnit::GB, 1'073'741'823},
      {"007", SizeUnit::Bytes, 7},
      {"18446744073709551615", SizeUnit::Bytes, U64_MAX},
      {"16777215", SizeUnit::TB, 16'777'215ULL << 40},
      {"1", SizeUnit::TB, 1'099'511'627'776ULL},
  };
  for (const Case& c : cases) {
    auto got = parse_size(c.text, c.unit);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
}

// These are refused: a missing integer part, any sign, a comma or exponent, more than nine
// fraction digits, inner spaces, non-ASCII digits, and any count that reaches 2^64 bytes, as
// 16,777,216 TB does exactly.
TEST(ParseSize, InvalidSizesEchoTheUntrimmedText) {
  struct Case {
    const char* text;
    SizeUnit unit;
  } cases[] = {
      {".5", SizeUnit::Bytes},        {"+5", SizeUnit::Bytes},
      {"-5", SizeUnit::Bytes},        {"1,5", SizeUnit::Bytes},
      {"1e3", SizeUnit::Bytes},       {"1.2.3", SizeUnit::Bytes},
      {"", SizeUnit::Bytes},          {"   ", SizeUnit::Bytes},
      {"1.0123456789", SizeUnit::MB},  // ten fraction digits
      {"1 000", SizeUnit::Bytes},     {" 1.x ", SizeUnit::Bytes},
      {"\xD9\xA3", SizeUnit::Bytes},  // a non-ASCII digit
      {"18446744073709551616", SizeUnit::Bytes},
      {"16777216", SizeUnit::TB},
      {"99999999999999999999999999999999999999999", SizeUnit::Bytes},  // beyond 128 bits
  };
  for (const Case& c : cases) {
    auto got = parse_size(c.text, c.unit);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), size_message(c.text));
  }
}

// Near the ends of 64 and 128 bits: a size whose rounded byte count passes either is refused,
// never wrapped round to a small one.
TEST(ParseSize, BoundariesOfTheArithmetic) {
  // As a worked case, 16,777,215.999999999 TB is 2^64 − 2^40 + 0.999999999 × 2^40, which is 2^64 −
  // 1,099.51 and rounds to 2^64 − 1,100. Likewise, 18,014,398,509,481,983 KB is 2^64 − 1,024
  // bytes, and .999 KB adds 1,022.98, which lands on U64_MAX after rounding.
  struct Case {
    const char* text;
    SizeUnit unit;
    std::optional<std::uint64_t> bytes;  // none: refused
  } cases[] = {
      {"18446744073709551614.5", SizeUnit::Bytes, U64_MAX},         // rounds up to the largest count
      {"18446744073709551615.4", SizeUnit::Bytes, U64_MAX},         // rounds down
      {"18446744073709551615.5", SizeUnit::Bytes, std::nullopt},    // rounds past 64 bits
      {"18014398509481983.999", SizeUnit::KB, U64_MAX},             // 1023 fractional bytes fill it
      {"18014398509481984", SizeUnit::KB, std::nullopt},            // 2^64 bytes
      {"16777215.999999999", SizeUnit::TB, 18'446'744'073'709'550'516ULL},
      {"340282366920938463463374607431768211455", SizeUnit::Bytes, std::nullopt},  // 128 bits full
      {"340282366920938463463374607431768211455.5", SizeUnit::Bytes, std::nullopt},  // sum passes 128 bits
      {"332306998946228968225951765070086143.9999", SizeUnit::KB, std::nullopt},     // so does this one
      {"332306998946228968225951765070086144", SizeUnit::KB, std::nullopt},  // product passes 128 bits
      {"340282366920938463463374607431768211456", SizeUnit::Bytes, std::nullopt},  // integer passes it
  };
  for (const Case& c : cases) {
    auto got = parse_size(c.text, c.unit);
    if (c.bytes) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text << " gave " << *got;
      EXPECT_EQ(got.error(), size_message(c.text));
    }
  }
}

// This form has valid size and day texts in bytes; each test overwrites only the fields it
// exercises.
PropertyOptions base_options() {
  PropertyOptions o;
  o.size_text = "100";
  o.size_max_text = "500";
  o.within_days_text = "7";
  o.size_unit = SizeUnit::Bytes;
  return o;
}

// AtLeast leaves the maximum at U64_MAX and AtMost leaves the minimum at 0. Modes other than
// Between never read the max text, so "x" there passes, and equal Between bounds are allowed.
TEST(BuildPropertyFilter, SizeModes) {
  struct Case {
    SizeMode mode;
    const char* low;
    const char* high;
    std::uint64_t min, max;
  } cases[] = {
      {SizeMode::AtLeast, "10", "x", 10, U64_MAX},
      {SizeMode::AtMost, "10", "x", 0, 10},
      {SizeMode::Exactly, "10", "x", 10, 10},
      {SizeMode::Between, "10", "20", 10, 20},
      {SizeMode::Between, "10", "10", 10, 10},
  };
  for (const Case& c : cases) {
    PropertyOptions o = base_options();
    o.size_mode = c.mode;
    o.size_text = c.low;
    o.size_max_text = c.high;
    auto filter = build_property_filter(o, ticks_of_unix(1'700'000'000));
    ASSERT_TRUE(filter.ok()) << filter.error();
    ASSERT_TRUE(filter->size.has_value());
    EXPECT_EQ(filter->size->size_min, c.min);
    EXPECT_EQ(filter->size->size_max, c.max);
  }

  // Between parses both texts before comparing them, so a bad maximum reports its own message
  // first. Mode Any reads neither text and builds no size filter.
  PropertyOptions o = base_options();
  o.size_mode = SizeMode::Between;
  o.size_text = "9";
  o.size_max_text = " 5x";
  EXPECT_EQ(build_property_filter(o, 0).error(), size_message(" 5x")) << "both texts parse before the order check";
  o.size_max_text = "5";
  EXPECT_EQ(build_property_filter(o, 0).error(), "File size range: minimum exceeds maximum.");
  o.size_mode = SizeMode::Any;
  o.size_text = "nonsense";
  auto any = build_property_filter(o, 0);
  ASSERT_TRUE(any.ok()) << "an unused size text is not read";
  EXPECT_FALSE(any->size.has_value());
}

TEST(BuildPropertyFilter, WithinLastDays) {
  // A within-last span runs from now minus days × TICKS_PER_DAY up to now, inclusive. One leading
  // + and surrounding white space are allowed. Zero, negatives, fractions and counts past 64 bits
  // are refused as not positive whole numbers, while a parsed count whose span cannot fit is
  // refused as too large.
  const FileTime now = ticks_of_unix(1'715'299'200);
  struct Case {
    const char* text;
    const char* error;  // nullptr: valid, span of `days`
    std::int64_t days;
  } cases[] = {
      {"7", nullptr, 7},
      {"+7", nullptr, 7},
      {" 7\t", nullptr, 7},
      {"0", "Enter a positive whole number of days.", 0},
      {"-7", "Enter a positive whole number of days.", 0},
      {"7.5", "Enter a positive whole number of days.", 0},
      {"", "Enter a positive whole number of days.", 0},
      {"+", "Enter a positive whole number of days.", 0},
      {"++7", "Enter a positive whole number of days.", 0},
      {"18446744073709551616", "Enter a positive whole number of days.", 0},
      {"200000", "Date range is too large.", 0},
      {"18446744073709551615", "Date range is too large.", 0},
  };
  for (const Case& c : cases) {
    PropertyOptions o = base_options();
    o.date_field = DateField::Modified;
    o.date_mode = DateMode::WithinLast;
    o.within_days_text = c.text;
    auto filter = build_property_filter(o, now);
    if (c.error) {
      ASSERT_FALSE(filter.ok()) << c.text;
      EXPECT_EQ(filter.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(filter.ok()) << c.text << ": " << filter.error();
    ASSERT_TRUE(filter->date.has_value());
    EXPECT_EQ(filter->date->date_from, now - c.days * TICKS_PER_DAY);
    EXPECT_EQ(filter->date->date_to, now);
    EXPECT_TRUE(filter->date->date_to_inclusive);
    EXPECT_EQ(filter->date->date_field, DateField::Modified);
  }

  // The span may reach 1601 exactly but not beyond it.
  PropertyOptions o = base_options();
  // With now at exactly one day of ticks, a one-day span starts at 0 and passes; one tick less
  // would put the start below 0.
  o.date_field = DateField::Created;
  o.within_days_text = "1";
  EXPECT_TRUE(build_property_filter(o, TICKS_PER_DAY).ok());
  EXPECT_EQ(build_property_filter(o, TICKS_PER_DAY - 1).error(), "Date range is too large.");
}

// Bounds are in Unix seconds, and an empty bound means the mode sets none; error holds the
// expected message when the case must fail.
struct DateCase {
  const char* zone;
  DateMode mode;
  const char* text;
  const char* end_text;
  std::optional<std::int64_t> from_unix;
  std::optional<std::int64_t> to_unix;
  const char* error;
};

// Parse errors quote the trimmed text, while the ambiguity message shows the resolved local time
// with seconds, which may be a moved end.
std::string invalid_date(const std::string& trimmed) {
  return "Invalid local date/time: " + trimmed + ". Use YYYY-MM-DD or YYYY-MM-DD HH:MM (24-hour time).";
}
std::string ambiguous(const std::string& shown) {
  return "Local date/time is ambiguous or unavailable: " + shown + ". Choose another time.";
}

TEST(BuildPropertyFilter, LocalDateRanges) {
  // In May the same date starts two hours earlier in Berlin (1715292000) and four hours later in
  // Santiago (1715313600) than in UTC (1715299200).
  const std::string bad_slashes = invalid_date("2024/05/01");
  const std::string bad_hour = invalid_date("2024-05-01 25:00");
  const std::string gap_berlin = ambiguous("2024-03-31 02:30:00");
  const std::string overlap_berlin_end = ambiguous("2024-10-27 02:30:00");
  const std::string gap_santiago_midnight = ambiguous("2024-09-08 00:00:00");
  const std::string overlap_santiago = ambiguous("2024-04-06 23:15:00");
  const std::string start_after_end = "Date range: start must precede the end.";
  const std::string bad_leap = invalid_date("2023-02-29");
  // Before sets only date_to and OnOrAfter sets only date_from. A Between end moves forward a day
  // when it is a bare date and a minute when it has a time. Berlin's 2024-03-31 spans 82,800 s, an
  // hour short of a day. The moved end is checked as well: Berlin's 02:29 becomes 02:30 inside the
  // autumn overlap, and Santiago's 2024-09-07 becomes its missing midnight.
  const DateCase cases[] = {
      {"UTC", DateMode::Before, "2024-05-10", "", std::nullopt, 1715299200, nullptr},
      {"UTC", DateMode::OnOrAfter, " 2024-05-10 ", "", 1715299200, std::nullopt, nullptr},
      {"Europe/Berlin", DateMode::Before, "2024-05-10", "", std::nullopt, 1715292000, nullptr},
      {"America/Santiago", DateMode::OnOrAfter, "2024-05-10", "", 1715313600, std::nullopt, nullptr},
      // A one-day range and a one-minute range, both with an exclusive moved end.
      {"UTC", DateMode::Between, "2024-05-01", "2024-05-01", 1714521600, 1714521600 + 86400, nullptr},
      {"UTC", DateMode::Between, "2024-05-01 10:00", "2024-05-01 10:00", 1714557600, 1714557660, nullptr},
      {"UTC", DateMode::Between, "2024-05-01", "2024-05-01 23:59", 1714521600, 1714521600 + 86400, nullptr},
      // The one-minute move crosses midnight and a year end.
      {"UTC", DateMode::Between, "2023-12-31", "2023-12-31 23:59", 1703980800, 1704067200, nullptr},
      {"UTC", DateMode::Between, "2024-05-02", "2024-05-01", std::nullopt, std::nullopt, start_after_end.c_str()},
      {"UTC", DateMode::Before, "2024/05/01", "", std::nullopt, std::nullopt, bad_slashes.c_str()},
      {"UTC", DateMode::Before, " 2024-05-01 25:00\t", "", std::nullopt, std::nullopt, bad_hour.c_str()},
      {"UTC", DateMode::Before, "2023-02-29", "", std::nullopt, std::nullopt, bad_leap.c_str()},
      {"Europe/Berlin", DateMode::OnOrAfter, "2024-03-31 02:30", "", std::nullopt, std::nullopt, gap_berlin.c_str()},
      {"Europe/Berlin", DateMode::Between, "2024-10-27", "2024-10-27 02:29", std::nullopt, std::nullopt,
       overlap_berlin_end.c_str()},
      {"Europe/Berlin", DateMode::Between, "2024-03-31", "2024-03-31", 1711839600, 1711922400, nullptr},
      // In Santiago the clocks jump from 00:00 to 01:00, so the day itself has no midnight.
      {"America/Santiago", DateMode::OnOrAfter, "2024-09-08", "", std::nullopt, std::nullopt,
       gap_santiago_midnight.c_str()},
      {"America/Santiago", DateMode::Between, "2024-09-01", "2024-09-07", std::nullopt, std::nullopt,
       gap_santiago_midnight.c_str()},
      {"America/Santiago", DateMode::Before, "2024-04-06 23:15", "", std::nullopt, std::nullopt,
       overlap_santiago.c_str()},
      {"America/Santiago", DateMode::Between, "2024-09-08 01:00", "2024-09-08 01:00", 1725768000, 1725768060,
       nullptr},
  };
  for (const DateCase& c : cases) {
    ScopedTimeZone zone(c.zone);
    PropertyOptions o = base_options();
    o.date_field = DateField::Accessed;
    o.date_mode = c.mode;
    o.date_text = c.text;
    o.date_end_text = c.end_text;
    auto filter = build_property_filter(o, ticks_of_unix(1'715'299'200));
    const std::string label = std::string(c.zone) + " " + c.text + " .. " + c.end_text;
    if (c.error) {
      ASSERT_FALSE(filter.ok()) << label;
      EXPECT_EQ(filter.error(), c.error) << label;
      continue;
    }
    ASSERT_TRUE(filter.ok()) << label << ": " << filter.error();
    ASSERT_TRUE(filter->date.has_value()) << label;
    const DateFilter& d = *filter->date;
    EXPECT_EQ(d.date_field, DateField::Accessed);
    // Every local range is exclusive at its end, unlike a within-last span.
    EXPECT_FALSE(d.date_to_inclusive) << label;
    EXPECT_EQ(d.date_from, c.from_unix ? std::optional<FileTime>(ticks_of_unix(*c.from_unix)) : std::nullopt)
        << label;
    EXPECT_EQ(d.date_to, c.to_unix ? std::optional<FileTime>(ticks_of_unix(*c.to_unix)) : std::nullopt) << label;
  }
}

TEST(ParseLocalDatetime, CalendarLimits) {
  // Tick 0 is 1601-01-01 00:00 UTC, and anything earlier is refused. With the second argument
  // true, a bare 9999-12-31 is refused while 23:58 that day passes. A T separator, seconds, a lone
  // hour and short fields all fail.
  ScopedTimeZone zone("UTC");
  EXPECT_EQ(*parse_local_datetime("1601-01-01", false), 0);
  EXPECT_EQ(parse_local_datetime("1600-12-31 23:59", false).error(), invalid_date("1600-12-31 23:59"))
      << "before 1601 cannot be a FileTime";
  EXPECT_EQ(parse_local_datetime("9999-12-31", true).error(), invalid_date("9999-12-31"));
  EXPECT_TRUE(parse_local_datetime("9999-12-31 23:58", true).ok());
  for (const char* text : {"2024-05-01T10:00", "2024-05-01 10", "2024-05-01 10:00:00", "24-5-1x", "2024-5-1 1:"})
    EXPECT_EQ(parse_local_datetime(text, false).error(), invalid_date(text)) << text;
}

// All three times equal modified, so a date test gives the same answer whichever field it reads.
EntryMetadata file_metadata(std::uint64_t size, FileTime modified, std::uint32_t attributes = 0) {
  EntryMetadata m;
  m.info.kind = FileKind::Regular;
  m.info.size = size;
  m.info.modified = modified;
  m.info.accessed = modified;
  m.info.created = modified;
  m.attributes = attributes;
  return m;
}

// Size bounds are inclusive at both ends: 9 and 21 fail against 10..20. A folder fails any size
// filter even when its size lies in range.
TEST(EntryPassesFilters, SizeAndDateBounds) {
  PropertyFilter size_only;
  size_only.size = SizeFilter{10, 20};
  for (auto [size, passes] : {std::pair{9ULL, false}, {10ULL, true}, {20ULL, true}, {21ULL, false}}) {
    const EntryMetadata m = file_metadata(size, 0);
    EXPECT_EQ(entry_passes_filters(size_only, false, &m), passes) << size;
  }
  const EntryMetadata folder = file_metadata(15, 0);
  EXPECT_FALSE(entry_passes_filters(size_only, true, &folder)) << "a folder never passes a size filter";

  // A date start is inclusive, and the end is inclusive only when date_to_inclusive is set, so
  // time 200 passes only the second filter. A date filter admits folders.
  PropertyFilter exclusive_end;
  exclusive_end.date = DateFilter{100, 200, false, DateField::Modified};
  PropertyFilter inclusive_end = exclusive_end;
  inclusive_end.date->date_to_inclusive = true;
  for (auto [time, exclusive, inclusive] :
       {std::tuple{99LL, false, false}, {100LL, true, true}, {199LL, true, true}, {200LL, false, true},
        {201LL, false, false}}) {
    const EntryMetadata m = file_metadata(0, time);
    EXPECT_EQ(entry_passes_filters(exclusive_end, false, &m), exclusive) << time;
    EXPECT_EQ(entry_passes_filters(inclusive_end, false, &m), inclusive) << time;
  }
  EntryMetadata folder_in_range = file_metadata(0, 150);
  folder_in_range.info.kind = FileKind::Directory;
  EXPECT_TRUE(entry_passes_filters(exclusive_end, true, &folder_in_range)) << "a date filter admits folders";
}

TEST(EntryPassesFilters, DateFieldPicksTheTimeAndMissingBirthTimeFails) {
  // With created 50, modified 150 and accessed 250 against 100..200, only Modified falls inside,
  // so date_field alone picks the time. An empty created time fails a Created test but not a
  // Modified one.
  EntryMetadata m = file_metadata(0, 0);
  m.info.created = 50;
  m.info.modified = 150;
  m.info.accessed = 250;
  struct Case {
    DateField field;
    bool passes;
  } cases[] = {{DateField::Created, false}, {DateField::Modified, true}, {DateField::Accessed, false}};
  for (const Case& c : cases) {
    PropertyFilter f;
    f.date = DateFilter{100, 200, false, c.field};
    EXPECT_EQ(entry_passes_filters(f, false, &m), c.passes) << static_cast<int>(c.field);
  }
  PropertyFilter after_start;
  after_start.date = DateFilter{0, std::nullopt, false, DateField::Created};
  m.info.created.reset();
  EXPECT_FALSE(entry_passes_filters(after_start, false, &m)) << "no birth time: a Created test fails";
  after_start.date->date_field = DateField::Modified;
  EXPECT_TRUE(entry_passes_filters(after_start, false, &m));
}

TEST(EntryPassesFilters, AttributesAndMissingMetadata) {
  // Required bits must all be set and excluded bits all clear, and other bits such as 0x20 are
  // ignored. With any rule set, missing metadata fails.
  PropertyOptions o = base_options();
  o.attribute_rules[ATTR_HIDDEN] = AttributeRule::Required;
  o.attribute_rules[ATTR_SYSTEM] = AttributeRule::Excluded;
  auto filter = build_property_filter(o, 0);
  ASSERT_TRUE(filter.ok());
  EXPECT_EQ(filter->attributes.required_attributes, 0x2u);
  EXPECT_EQ(filter->attributes.excluded_attributes, 0x4u);
  EXPECT_TRUE(property_filter_needs_attributes(*filter));

  const EntryMetadata hidden = file_metadata(0, 0, 0x2 | 0x20);
  const EntryMetadata hidden_system = file_metadata(0, 0, 0x2 | 0x4);
  const EntryMetadata plain = file_metadata(0, 0, 0x20);
  EXPECT_TRUE(entry_passes_filters(*filter, false, &hidden));
  EXPECT_FALSE(entry_passes_filters(*filter, false, &hidden_system));
  EXPECT_FALSE(entry_passes_filters(*filter, false, &plain));
  EXPECT_FALSE(entry_passes_filters(*filter, false, nullptr)) << "rules set, nothing known";

  // ads_required and motw_rule do not make attributes needed. A filter with no size, date or
  // attribute rules accepts files and folders even with null metadata.
  PropertyFilter none;
  none.ads_required = true;  // carried only; tested with the streams
  none.motw_rule = AttributeRule::Required;
  EXPECT_FALSE(property_filter_needs_attributes(none));
  EXPECT_TRUE(entry_passes_filters(none, false, nullptr));
  EXPECT_TRUE(entry_passes_filters(none, true, nullptr));
}

TEST(BuildPropertyFilter, AttributeBitsFollowTheRuleOrder) {
  // Each rule index is tested alone: an even index is Required and an odd one Excluded, and its
  // bit must appear in the matching mask. ads_only becomes ads_required and motw_rule is copied,
  // while no size or date part appears.
  const std::uint32_t bits[] = {0x2, 0x4, 0x1, 0x20, 0x800, 0x4000, 0x100, 0x1000};
  for (std::size_t i = 0; i < ATTRIBUTE_RULE_COUNT; ++i) {
    PropertyOptions o = base_options();
    o.attribute_rules[i] = i % 2 ? AttributeRule::Excluded : AttributeRule::Required;
    o.ads_only = true;
    o.motw_rule = AttributeRule::Excluded;
    auto filter = build_property_filter(o, 0);
    ASSERT_TRUE(filter.ok());
    EXPECT_EQ(filter->attributes.required_attributes, i % 2 ? 0u : bits[i]) << i;
    EXPECT_EQ(filter->attributes.excluded_attributes, i % 2 ? bits[i] : 0u) << i;
    EXPECT_TRUE(filter->ads_required);
    EXPECT_EQ(filter->motw_rule, AttributeRule::Excluded);
    EXPECT_FALSE(filter->size || filter->date);
  }
}

TEST(AttributeRules, LabelsInTheFormsOrder) {
  const std::vector<std::string> labels = {"Hidden",     "System",    "Read-only", "Archive",
                                           "Compressed", "Encrypted", "Temporary", "Offline"};
  ASSERT_EQ(ATTRIBUTE_RULES.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(ATTRIBUTE_RULES[i].label, labels[i]) << i;
  }
}

// With the local clock pinned, each zone's default start and end texts must show that zone's local
// date.
TEST(DefaultPropertyOptions, TodayIsTheLocalDate) {
  // 2024-05-09 23:30 UTC is already 2024-05-10 in Berlin.
  set_local_clock_for_tests(ticks_of_unix(1715297400));
  struct Case {
    const char* zone;
    const char* today;
  } cases[] = {{"UTC", "2024-05-09"}, {"Europe/Berlin", "2024-05-10"}, {"America/Santiago", "2024-05-09"}};
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    const PropertyOptions o = default_property_options();
    EXPECT_EQ(o.date_text, c.today) << c.zone;
    EXPECT_EQ(o.date_end_text, c.today) << c.zone;
  }
  set_local_clock_for_tests(std::nullopt);

  // The defaults filter nothing: size mode Any and date field Any leave property_filter_is_active
  // false.
  const PropertyOptions o = default_property_options();
  EXPECT_EQ(o.size_text, "100");
  EXPECT_EQ(o.size_max_text, "500");
  EXPECT_EQ(o.within_days_text, "7");
  EXPECT_EQ(o.size_unit, SizeUnit::MB);
  EXPECT_EQ(o.size_mode, SizeMode::Any);
  EXPECT_EQ(o.date_field, DateField::Any);
  EXPECT_EQ(o.date_mode, DateMode::WithinLast);
  auto filter = build_property_filter(o, current_filetime());
  ASSERT_TRUE(filter.ok());
  EXPECT_FALSE(property_filter_is_active(*filter));
}

}  // namespace
}  // namespace quarvex
