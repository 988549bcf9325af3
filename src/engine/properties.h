// PropertyFilter: the compiled size, date and attribute tests, the stream and mark-of-the-web
// rules they carry, and the size and local-date parsers behind them.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/file_time.h"
#include "engine/result.h"
#include "engine/search_options.h"
#include "platform/file_info.h"

namespace quarvex {

// Placeholder layout; the properties module replaces it with the real filter.
struct PropertyFilter {
  bool ads_required = false;
  AttributeRule motw_rule = AttributeRule::Any;
};

// What the walk knows of one entry: its statx data and, when an attribute rule needs them,
// its Windows-style attribute bits.
struct EntryMetadata {
  FileInfo info;
  std::uint32_t attributes = 0;
};

Result<PropertyFilter> build_property_filter(const PropertyOptions& options, FileTime now);
// True when entry_passes_filters reads EntryMetadata::attributes (so the walk must fill them).
bool property_filter_needs_attributes(const PropertyFilter& filter);
bool entry_passes_filters(const PropertyFilter& filter, bool is_dir, const EntryMetadata* metadata);
PropertyOptions default_property_options();

}  // namespace quarvex
