// PropertyFilter: the compiled size, date and attribute tests, the stream and mark-of-the-web
// rules they carry, the table of attribute rules, and the size and local-date parsers.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.h"
#include "engine/search_options.h"
#include "platform/file_attributes.h"
#include "platform/file_info.h"
#include "platform/file_time.h"

namespace quarvex {

// Inclusive byte range.
struct SizeFilter {
  std::uint64_t size_min = 0;
  std::uint64_t size_max = 0;
};

struct DateFilter {
  std::optional<FileTime> date_from;  // inclusive
  std::optional<FileTime> date_to;    // inclusive or exclusive by date_to_inclusive
  bool date_to_inclusive = false;
  DateField date_field = DateField::Modified;  // never Any
};

// One attribute rule: its place in PropertyOptions::attribute_rules, the Windows attribute bit
// it tests and its label. The console's attribute names are the labels lower-cased without '-'.
struct AttributeRuleInfo {
  AttributeIndex index;
  std::uint32_t bit;
  std::string_view label;
};

// Every attribute rule, in attribute_rules order. The filter's masks and the console's names
// come from this list, and so should any list of the rules shown in the window.
inline constexpr std::array<AttributeRuleInfo, ATTRIBUTE_RULE_COUNT> ATTRIBUTE_RULES = {{
    {ATTR_HIDDEN, FILE_ATTR_HIDDEN, "Hidden"},
    {ATTR_SYSTEM, FILE_ATTR_SYSTEM, "System"},
    {ATTR_READ_ONLY, FILE_ATTR_READONLY, "Read-only"},
    {ATTR_ARCHIVE, FILE_ATTR_ARCHIVE, "Archive"},
    {ATTR_COMPRESSED, FILE_ATTR_COMPRESSED, "Compressed"},
    {ATTR_ENCRYPTED, FILE_ATTR_ENCRYPTED, "Encrypted"},
    {ATTR_TEMPORARY, FILE_ATTR_TEMPORARY, "Temporary"},
    {ATTR_OFFLINE, FILE_ATTR_OFFLINE, "Offline"},
}};

static_assert(
    [] {
      for (std::size_t i = 0; i < ATTRIBUTE_RULES.size(); ++i) {
        if (ATTRIBUTE_RULES[i].index != i) return false;
      }
      return true;
    }(),
    "ATTRIBUTE_RULES[i] must describe attribute_rules[i]");

// Windows attribute masks; both zero means no attribute test.
struct AttributeFilter {
  std::uint32_t required_attributes = 0;
  std::uint32_t excluded_attributes = 0;
};

struct PropertyFilter {
  std::optional<SizeFilter> size;
  std::optional<DateFilter> date;
  AttributeFilter attributes;
  bool ads_required = false;
  AttributeRule motw_rule = AttributeRule::Any;
};

// What the walk knows of one entry: its statx data and, when an attribute rule needs them,
// its Windows-style attribute bits.
struct EntryMetadata {
  FileInfo info;
  std::uint32_t attributes = 0;
};

// Bytes in one SizeUnit (1, 1024, ... 1024^4).
std::uint64_t size_unit_bytes(SizeUnit unit);

// A non-negative decimal (at most nine fraction digits) times the unit, rounded half up.
Result<std::uint64_t> parse_size(std::string_view text, SizeUnit unit);
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM" in local time to UTC. With `is_end` the time is moved on
// by one day (date only) or one minute, so an exclusive end covers the whole typed day or minute.
Result<FileTime> parse_local_datetime(std::string_view text, bool is_end);

Result<PropertyFilter> build_property_filter(const PropertyOptions& options, FileTime now);
// True when entry_passes_filters reads EntryMetadata::attributes (so the walk must fill them).
bool property_filter_needs_attributes(const PropertyFilter& filter);
// True when the filter tests size, date or attributes (so metadata is needed at all).
bool property_filter_is_active(const PropertyFilter& filter);
bool entry_passes_filters(const PropertyFilter& filter, bool is_dir, const EntryMetadata* metadata);
// The sub-form's starting values; the dates are today's local date (through local_clock_now).
PropertyOptions default_property_options();

}  // namespace quarvex
