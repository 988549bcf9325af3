// SearchCriteria: a SearchOptions compiled into ready-to-run tests, and the validation both
// programs run before a search starts.
#pragma once
#include <optional>

#include "engine/content_query.h"
#include "engine/name_pattern.h"
#include "engine/properties.h"
#include "engine/result.h"
#include "engine/search_options.h"

namespace quarvex {

struct SearchCriteria {
  PropertyFilter properties;
  NameFilter name_filter;
  NameFilter exclude_files;
  NameFilter exclude_folders;
  std::optional<ContentQuery> content;
};

// Reads the current time once (for date filters) through `now`, which tests may fix.
Result<SearchCriteria> compile_criteria(const SearchOptions& options);
Result<SearchCriteria> compile_criteria(const SearchOptions& options, FileTime now);
Status validate_criteria(const SearchOptions& options);

}  // namespace quarvex
