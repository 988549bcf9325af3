// Search locations typed as one text: environment-variable expansion, splitting, parsing into
// absolute folders, and quoting a folder back into such a text.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"

namespace quarvex {

Result<std::vector<std::string>> split_locations(std::string_view text);
Result<std::vector<std::string>> parse_locations(std::string_view text);
std::string quote_location(std::string_view location);
// Absent: nothing to expand (the text stays as typed).
Result<std::optional<std::string>> expand_location_vars(std::string_view text);

}  // namespace quarvex
