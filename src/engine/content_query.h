// ContentQuery: a compiled content test (literal text, line regular expression or HEX bytes).
#pragma once
#include <optional>

#include "engine/result.h"
#include "engine/search_options.h"

namespace quarvex {

// Placeholder layout; the content-query module replaces it with the real query.
struct ContentQuery {
  ContentMode mode = ContentMode::Text;
};

// Absent: content search is off. A failure is the user-facing message.
Result<std::optional<ContentQuery>> compile_content_query(const ContentOptions& options);

}  // namespace quarvex
