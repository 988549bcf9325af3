#include "engine/content_query.h"

namespace quarvex {

Result<std::optional<ContentQuery>> compile_content_query(const ContentOptions& options) {
  if (!options.enabled) return std::optional<ContentQuery>{};
  if (options.pattern.empty()) return fail("Enter a file content search pattern.");
  ContentQuery query;
  query.mode = options.mode;
  return std::optional<ContentQuery>{std::move(query)};
}

}  // namespace quarvex
