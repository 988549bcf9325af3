// SearchCriteria: a SearchOptions compiled into ready-to-run tests, and the validation both
// programs run before a search starts.
#pragma once
#include <optional>
#include <string_view>

#include "engine/content_query.h"
#include "engine/name_pattern.h"
#include "engine/properties.h"
#include "platform/result.h"
#include "engine/search_options.h"

namespace quarvex {

struct SearchCriteria {
  PropertyFilter properties;
  NameFilter name_filter;
  NameFilter exclude_files;
  NameFilter exclude_folders;
  std::optional<ContentQuery> content;
};

inline constexpr std::string_view FOLDERS_WITH_FILE_FILTERS_MESSAGE =
    "File size, ADS, MOTW and content filters apply to files only. Choose Files only or Files & Folders, "
    "or disable those filters.";

// Reads the current time once (for date filters) through `now`, which tests may fix.
Result<SearchCriteria> compile_criteria(const SearchOptions& options);
Result<SearchCriteria> compile_criteria(const SearchOptions& options, FileTime now);
Status validate_criteria(const SearchOptions& options);

// True while a filter that only files can pass is set: a size filter, the named-stream
// requirement, a mark-of-the-web rule or a content query. No folder is a result then.
bool has_file_only_filter(const SearchOptions& options, const SearchCriteria& criteria);

}  // namespace quarvex
