/*
 * Turns a SearchOptions into a SearchCriteria: the name filter, the file and folder exclusion
 * filters, the property filter and the content query, stopping at the first failure and returning
 * its message. Both compile_criteria overloads share one body and differ only in where the current
 * time comes from. validate_criteria compiles once, then rejects a folders-only search that also
 * sets a filter only files can pass.
 */
#include "engine/criteria.h"

#include <utility>

#include "platform/file_info.h"

namespace quarvex {

namespace {

// `now` is called once, after the name filters have compiled and before the property filter.
template <typename Now>
Result<SearchCriteria> compile_with_clock(const SearchOptions& options, Now now) {
  auto name_filter = compile_name_filter(options.name_pattern, options.match_mode, options.case_sensitive, false);
  if (!name_filter) return fail(name_filter.error());
  // The exclusion lists always compile in Auto mode, whatever match mode the user chose for the
  // main name pattern.
  auto exclude_files = compile_name_filter(options.exclude_files_text, NameMatchMode::Auto, options.case_sensitive, true);
  if (!exclude_files) return fail(exclude_files.error());
  auto exclude_folders =
      compile_name_filter(options.exclude_folders_text, NameMatchMode::Auto, options.case_sensitive, true);
  if (!exclude_folders) return fail(exclude_folders.error());
  auto properties = build_property_filter(options.properties, now());
  if (!properties) return fail(properties.error());
  auto content = compile_content_query(options.content);
  if (!content) return fail(content.error());
  return SearchCriteria{std::move(properties).value(), std::move(name_filter).value(),
                        std::move(exclude_files).value(), std::move(exclude_folders).value(),
                        std::move(content).value()};
}

}  // namespace

Result<SearchCriteria> compile_criteria(const SearchOptions& options) {
  // The clock is read inside the lambda, so options whose name filters fail never read it.
  return compile_with_clock(options, [] { return current_filetime(); });
}

Result<SearchCriteria> compile_criteria(const SearchOptions& options, FileTime now) {
  return compile_with_clock(options, [now] { return now; });
}

bool has_file_only_filter(const SearchOptions& options, const SearchCriteria& criteria) {
  const PropertyOptions& p = options.properties;
  return p.size_mode != SizeMode::Any || p.ads_only || p.motw_rule != AttributeRule::Any ||
         criteria.content.has_value();
}

Status validate_criteria(const SearchOptions& options) {
  auto criteria = compile_criteria(options);
  if (!criteria) return fail(criteria.error());
  // This needs the compiled criteria because a content query counts only when
  // compile_content_query produced one.
  if (options.object_type == ObjectType::FoldersOnly && has_file_only_filter(options, *criteria)) {
    return fail(std::string(FOLDERS_WITH_FILE_FILTERS_MESSAGE));
  }
  return ok_status();
}

}  // namespace quarvex
