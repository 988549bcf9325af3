// NameFilter: the compiled name pattern and exclusion lists, tested against entry names.
#pragma once
#include <string>
#include <string_view>

#include "engine/result.h"
#include "engine/search_options.h"

namespace quarvex {

// Placeholder layout; the name-pattern module replaces it with the real variants.
struct NameFilter {
  bool accept_all = true;
};

Result<NameFilter> compile_name_filter(std::string_view pattern, NameMatchMode mode, bool case_sensitive,
                                       bool empty_means_none);
bool name_matches(const NameFilter& filter, std::string_view name, bool case_sensitive);

}  // namespace quarvex
