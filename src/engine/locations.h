// Search locations typed as one text: environment-variable expansion, splitting, parsing into
// absolute folders, and quoting a folder back into such a text.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quarvex {

Result<std::vector<std::string>> split_locations(std::string_view text);
Result<std::vector<std::string>> parse_locations(std::string_view text);
// The location as an entry of such a text: parsing gives back its bytes exactly.
std::string quote_location(std::string_view location);
// The same for a text a person reads and edits, kept valid UTF-8: bytes that are not valid UTF-8
// show as U+FFFD, so the caller keeps the folder's own bytes beside the text.
std::string shown_location(std::string_view location);
// What two spellings of one folder share: its components, compared exactly, with repeated and
// trailing separators and "." components left out. Equal keys mean one location.
std::string location_key(std::string_view path);
// Absent: nothing to expand (the text stays as typed).
Result<std::optional<std::string>> expand_location_vars(std::string_view text);

}  // namespace quarvex
